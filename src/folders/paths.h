#pragma once

// Telling whether two folder settings name the same place, or one lies inside the other.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quindle::folders {

// The path with links resolved as far as it exists, made absolute, without a trailing separator.
std::filesystem::path resolved(const std::filesystem::path& path);

// Whether inner is outer or lies below it; both as resolved gives them.
bool same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Refuses a folder Quindle must never replace, nor replace anything inside of: one that is,
// contains or lies inside Quindle's own settings or data folder, the user's home folder itself,
// or the root of a file system. `what` names the folder ("the save folder"); the text names both
// paths, e.g. "The save folder /home/p/.local/share contains Quindle's own data folder
// /home/p/.local/share/Quindle – choose another folder".
Result<void> refuse_protected(const std::filesystem::path& folder, std::string_view what);

}  // namespace quindle::folders
