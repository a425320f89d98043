#pragma once

// The user's own PATH, which the desktop gives the programs it starts from now on: on Windows the
// value Path of HKCU\Environment, which the installer adds the program's folder to. Linux keeps
// no such setting (a shell's profile sets PATH). (The platform room: one header per concern, a
// Linux and a Windows file each; subsystems never test the OS.)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle::platform {

// Adds folder as the last entry of the user's PATH unless an entry names it already (as
// path_with_entry does), reading and writing the value whole through the registry with its type
// (REG_EXPAND_SZ or REG_SZ) kept, and tells running programs (WM_SETTINGCHANGE); answers whether
// it changed the value. Fails, changing nothing, with ErrorKind::refused when the value cannot be
// changed exactly (not text, characters that do not convert back, too long for Windows), else
// with the registry's error; on Linux always refused.
Result<bool> add_to_user_path(const std::filesystem::path& folder);
// Removes the entries that name folder as path_without_entry does, the value going when nothing is
// left; answers whether it changed the value. Fails as add_to_user_path does.
Result<bool> remove_from_user_path(const std::filesystem::path& folder);

// The edits behind them, on the value's text. path with folder after its last entry, so that
// path_without_entry gives path back exactly (a trailing ';' stays last); nothing when an entry
// names it already, equal but for the case (as the file system compares names) and trailing
// separators. Refused for a folder that is empty or holds ';', which no entry can name alone.
Result<std::optional<std::string>> path_with_entry(std::string_view path, std::string_view folder);
// path without every entry that names folder, each with the separator after it, or before it
// when it is the last; nothing when no entry names it.
std::optional<std::string> path_without_entry(std::string_view path, std::string_view folder);

}  // namespace quindle::platform
