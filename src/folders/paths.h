#pragma once

// Telling whether two folder settings name the same place, or one lies inside the other.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quindle::folders {

// Whether inner is outer or lies inside it, both as the system resolves them, their names compared
// as the file system compares them: on Windows "c:\Saves" lies inside "C:\SAVES\" and a short name
// equals its long one.
bool same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Whether two paths name one folder, compared as same_or_inside compares them.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses a folder Quindle must never replace, nor replace anything inside of: one that is,
// contains or lies inside Quindle's own settings or data folder, the user's home folder itself,
// or the root of a file system. `what` names the folder ("the save folder"); the text names both
// paths, e.g. "The save folder /home/p/.local/share contains Quindle's own data folder
// /home/p/.local/share/Quindle – choose another folder".
Result<void> refuse_protected(const std::filesystem::path& folder, std::string_view what);

}  // namespace quindle::folders
