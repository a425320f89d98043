#pragma once

// Everything that differs between operating systems sits behind these functions; CMake picks one
// implementation file per OS. Subsystems never test the OS themselves.

#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// A path as text for names and records: on Linux its own bytes, on Windows UTF-8 converted from
// UTF-16 with an unpaired surrogate as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Opens a file with a C stdio mode ("rb", "wb"); the caller closes it. Fails with the OS error
// text.
Result<std::FILE*> open_file(const std::filesystem::path& file, const char* mode);

// Creates a file or truncates an existing one and writes bytes into it (plain permissions).
Result<void> write_file(const std::filesystem::path& file, std::string_view bytes);

// Replaces a file's content so that an interruption leaves either the old or the new content:
// temporary file in the same folder, flushed, renamed over. The file is private to the user.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// A modification time at the file system's full resolution: whole seconds since 1970-01-01 UTC
// (negative before it) and the nanoseconds into that second, 0 to 999999999.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const FileTime&) const = default;
};

// What the folder operations need to know of a path.
struct FileStatus {
  FileTime mtime;
  bool directory = false;
  bool regular = false;
  std::uint64_t device = 0;  // device and inode together name the file itself
  std::uint64_t inode = 0;
};

// The metadata of a path, links followed. Fails with the OS error text.
Result<FileStatus> file_status(const std::filesystem::path& path);

// One entry of a directory listing and whether it is itself a directory (a link never is).
struct FolderEntry {
  std::string name;
  bool directory = false;
};
// Lists a directory, taking each entry's own type from the listing where the file system gives it.
// Fails with the OS error text when the directory cannot be opened or read.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// One entry of a directory listing with its metadata (links followed), or why it has none.
struct DatedEntry {
  std::string name;
  Result<FileStatus> status;
};
// Lists a directory and reads each entry's metadata relative to it, which is cheaper than by full
// path. Fails with the OS error text when the directory cannot be opened or read.
Result<std::vector<DatedEntry>> list_with_status(const std::filesystem::path& folder);

// Copies one file's content, permission bits and modification time (full resolution) to
// destination, replacing a file there; a link is followed. Fails with the OS error text.
Result<void> copy_file(const std::filesystem::path& source,
                       const std::filesystem::path& destination);

// Writes everything waiting in memory for the file system that holds path to the disk, so that a
// power cut after a following rename cannot bring back renamed files without their content.
Result<void> flush_file_system(const std::filesystem::path& path);

// Swaps the two existing paths in one step, so each path always holds one of the two entries.
// Answers false, changing nothing, when the file system cannot swap; fails on any other error.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quindle::platform
