#pragma once

// Everything that differs between operating systems sits behind these functions; CMake picks one
// implementation file per OS. Subsystems never test the OS themselves.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace quindle::platform {

// The OS's description of an error number followed by " (os error N)".
std::string os_error_text(int code);
// The same text for a std::filesystem error code; other categories give their own message.
std::string error_text(const std::error_code& error);

// The per-user roaming settings root: %APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config on
// Linux. Fails with "APPDATA not set" / "HOME not set".
Result<std::filesystem::path> config_root();
// The per-user data root: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME or ~/.local/share on Linux.
Result<std::filesystem::path> data_root();

// The folder whose entries the desktop starts at login (Startup folder / XDG autostart).
Result<std::filesystem::path> startup_folder();
// Starts the desktop's file manager on a folder; does not wait for it.
Result<void> open_in_file_manager(const std::filesystem::path& folder);
// Hands an http(s)/mailto/tel address to the desktop's default handler; does not wait.
Result<void> open_url(const std::string& url);

// The user's temporary folder.
std::filesystem::path temp_dir();
// Creates parent/<prefix><random>, readable by the user only, with an unpredictable name.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix);

// Protects a secret for the current user; the answer is standard Base64 text.
Result<std::string> protect_secret(std::string_view plain);
// Reverses protect_secret; fails when the text was not protected by this user.
Result<std::string> unprotect_secret(std::string_view stored);

// Replaces a file's content so that an interruption leaves either the old or the new content:
// temporary file in the same folder, flushed, renamed over. The file is private to the user.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Swaps the two existing paths in one step, so each path always holds one of the two entries.
// Answers false, changing nothing, when the file system cannot swap; fails on any other error.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quindle::platform
