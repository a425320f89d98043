#pragma once

// The folders room: tree walks, the one staged replacement of a folder (swap.h), copies, name
// rules and the user's lock. Uses platform and common.
//
// Dating a folder tree and replacing one tree by a copy of another.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/progress.h"
#include "common/result.h"
#include "folders/swap.h"
#include "platform/disk.h"

namespace quindle::folders {

using FileTime = platform::FileTime;

// The latest modification time in the tree at path: the root's own, every directory's and every
// file's, links followed. An entry that cannot be dated is left out; the root failing to be dated
// or listed fails. Each directory is walked once, so links that lead back cannot loop.
Result<FileTime> latest_mtime(const std::filesystem::path& path);

// The same in whole seconds (fraction dropped); nothing when the folder is missing, cannot be
// dated or its time lies before 1970.
std::optional<std::int64_t> folder_time(const std::filesystem::path& folder);

// What a tree looks like at one moment: its latest time as latest_mtime finds it, and a
// fingerprint of every entry's relative path, type, size and full-resolution time that does not
// depend on listing order. Any change, even a file touched without changing its content, changes
// one or the other.
struct TreeState {
  FileTime latest;
  std::uint64_t fingerprint = 0;
  bool operator==(const TreeState&) const = default;
};

// latest_mtime and the fingerprint, found in the same one walk; fails as latest_mtime does.
Result<TreeState> tree_state(const std::filesystem::path& path);

// tree_state of one tree, its folders walked on two threads where one can be had.
Result<TreeState> tree_state_side_by_side(const std::filesystem::path& path);

// tree_state of two trees, walked side by side where a second thread can be had.
std::pair<Result<TreeState>, Result<TreeState>> tree_states(const std::filesystem::path& first,
                                                            const std::filesystem::path& second);

// How a copy is made beside what it replaces.
struct CopyOptions {
  // Whether the folders get their source's modification times, or keep the times of their making
  // (as a copy's folders always have, and records of copies expect).
  bool folder_times = false;
  // Where the old tree becomes a restore point after the swap, a file of it is carried into the
  // copy only where the folder's newest point, if any, holds the same file too: the new point
  // then takes that one, and never shares a file with the live folder.
  bool old_tree_kept = false;
  std::optional<std::filesystem::path> previous_point;
};

// Makes destination a copy of source's tree and nothing else (then finished by finish, when
// given), through replace_folder, reporting each file copied to progress. A missing source
// changes nothing; a source that is not a directory is refused. On failure, a stop that progress
// asked for (cancelled_error), a refusal of finish's check or a failure after the swap included,
// destination is exactly as it was.
Result<void> replace_with_copy(const std::filesystem::path& source,
                               const std::filesystem::path& destination, const Finish& finish = {},
                               Progress& progress = no_progress(), const CopyOptions& options = {});

// A folder's entries by name, each as it is itself (a link not followed); empty when the folder
// cannot be listed.
using EntriesByName = std::map<std::string, platform::FileStatus, std::less<>>;
EntriesByName entries_by_name(const std::filesystem::path& folder);
// The entry of that name, or nothing.
const platform::FileStatus* entry_named(const EntriesByName& entries, const std::string& name);

}  // namespace quindle::folders
