#pragma once

// What a walk finds of a tree: its state and, where asked for, every entry.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace quindle::folders {

// What a tree looks like at one moment: its latest time as latest_mtime (tree.h) finds it, and a
// fingerprint of every entry's relative path, type, size and full-resolution time that does not
// depend on listing order. Any change, even a file touched without changing its content, changes
// one or the other.
struct TreeState {
  platform::FileTime latest;
  std::uint64_t fingerprint = 0;
  bool operator==(const TreeState&) const = default;
};

// One entry of a listed tree as a walk found it, links followed, with what lies below a folder.
struct ListedEntry {
  std::string name;
  platform::FileStatus status;
  std::vector<ListedEntry> below;
};

// A tree's state and every entry its walk met. Plain when the tree holds only files and folders,
// each of them datable and none of them a link.
struct ListedTree {
  TreeState state;
  std::vector<ListedEntry> entries;
  bool plain = true;
};

}  // namespace quindle::folders
