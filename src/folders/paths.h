#pragma once

#include <filesystem>

namespace quindle::folders {

// Whether inner is outer or lies inside it, both as the system resolves them
// (platform::resolved_path), their names compared as the file system compares them: on Windows
// "c:\Saves" lies inside "C:\SAVES\" and a short name equals its long one.
bool same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace quindle::folders
