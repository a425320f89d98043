#pragma once

// Replacing a user's folder so that at every instant its path holds either the complete old tree
// or the complete new one: the new tree is built in a private staging folder beside the target
// and swapped in at the end. A kill between the steps leaves a staging folder that
// recover_leftovers tidies away (putting a set-aside old tree back first).

#include <filesystem>

#include "common/result.h"

namespace quindle::folders {

// Beside the target: a folder named with this prefix holds a marker naming the target, the new
// tree being built and, for a moment during a commit, the old tree set aside.
constexpr auto staging_prefix = ".quindle-staging-";

struct Staging {
  std::filesystem::path wrapper;  // the private folder beside the target
  std::filesystem::path tree;     // the folder the caller fills with the new tree
};

// Creates the target's parent if missing and a private staging folder in it. Fails with the OS
// error text; nothing is left behind on failure.
Result<Staging> begin_staging(const std::filesystem::path& target);

// Puts the staged tree at the target's path, replacing whatever is there, and removes the staging
// folder. On failure the target is unchanged and the staging folder removed.
Result<void> commit_staging(const Staging& staging, const std::filesystem::path& target);

// Removes the staging folder and everything in it.
void abandon_staging(const Staging& staging);

// Tidies staging folders left beside the target by an interrupted replacement: when the target
// is missing and one holds the set-aside old tree, that tree is put back first. Touches only
// folders that carry the prefix and a marker naming this target; never fails.
void recover_leftovers(const std::filesystem::path& target);

}  // namespace quindle::folders
