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
#include <vector>

#include "common/progress.h"
#include "common/result.h"
#include "folders/listing.h"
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

// latest_mtime and the fingerprint, found in the same one walk; fails as latest_mtime does.
Result<TreeState> tree_state(const std::filesystem::path& path);

// tree_state of one tree, its folders walked on two threads where one can be had.
Result<TreeState> tree_state_side_by_side(const std::filesystem::path& path);

// tree_state of two trees, walked side by side where a second thread can be had.
std::pair<Result<TreeState>, Result<TreeState>> tree_states(const std::filesystem::path& first,
                                                            const std::filesystem::path& second);

// tree_state of one tree with its listing.
Result<ListedTree> listed_tree(const std::filesystem::path& path);

// tree_states of two trees, each with its listing.
std::pair<Result<ListedTree>, Result<ListedTree>> listed_trees(const std::filesystem::path& first,
                                                               const std::filesystem::path& second);

// The deepest folder, relative to both roots, that holds every difference a copy of source over
// destination would make: an entry on one side only, one that is a folder on one side only, or a
// file that differs in size, time or permissions (a folder's own time does not count). Nothing
// when the differences reach the roots themselves, when the trees hold the same, or when either
// is not plain.
std::optional<std::filesystem::path> part_holding_changes(const ListedTree& source,
                                                          const ListedTree& destination);

// The state of the tree at root as tree_state would find it, from a listing taken before only its
// folder part was replaced: the part is walked afresh and each folder on the way to it dated
// afresh, the rest taken from the listing. Fails as tree_state does.
Result<TreeState> state_with_part(const ListedTree& before, const std::filesystem::path& root,
                                  const std::filesystem::path& part);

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
  // Where only this folder of the destination needs to change (a part_holding_changes): the copy
  // is made of the source's folder there alone and takes the place of the destination's, the rest
  // of the destination staying as it is. Refused with a finish that fills, which writes into the
  // whole tree.
  std::filesystem::path part;
  // The destination's listing the part was found in, handed on to finish's after_swap.
  const ListedTree* listed_destination = nullptr;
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
