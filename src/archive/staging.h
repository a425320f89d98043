#pragma once

// A fresh private folder beside a target that replaces the target in one step once complete.

#include <filesystem>

#include "common/result.h"

namespace quindle::archive {

// Creates an empty, privately named folder in the target's parent folder.
Result<std::filesystem::path> begin_staging(const std::filesystem::path& target);
// Puts the staging folder in the target's place; the old target is removed afterwards. On
// failure the target is as before.
Result<void> commit_staging(const std::filesystem::path& staging,
                            const std::filesystem::path& target);
// Removes a staging folder that will not be committed.
void abandon_staging(const std::filesystem::path& staging);

}  // namespace quindle::archive
