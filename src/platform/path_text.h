#pragma once

// Paths as text and text as paths, and how the file system compares names: UTF-8 everywhere
// above this floor, whatever the OS holds. (The platform room: one header per concern, a Linux
// and a Windows file each; subsystems never test the OS.)

#include <filesystem>
#include <string>
#include <string_view>

namespace quindle::platform {

// A path as text for names and records: on Linux its own bytes, on Windows UTF-8 converted from
// UTF-16 with an unpaired surrogate as U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The reverse: a UTF-8 text (a setting, an argument, a name from a listing or an archive) as the
// path it names. On Windows converted to UTF-16 exactly, an ill-formed sequence as U+FFFD (a path
// built from narrow text would read it in the ANSI code page instead); on Linux its own bytes.
std::filesystem::path path_from_utf8(std::string_view text);
// A name from a folder listing as a path to join to its folder: path_from_utf8.
std::filesystem::path name_path(const std::string& name);

// The path as the system resolves it, to tell whether two paths name one folder: absolute, without
// "." and "..", a trailing separator or Windows' "\\?\" prefix, with links, junctions and
// Windows' short names resolved as far as it exists; the rest is appended as written.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// Whether two names, parts of resolved paths, name one entry: on Windows equal ignoring case as
// its file systems compare names, on Linux equal.
bool same_name(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether names a tree brings here must be checked against Windows' rules before it is written
// (folders/name_rules.h): true on Windows.
bool names_follow_windows_rules();
// A name (UTF-8) as the file system compares names: on Windows upper-cased by the system's own
// table, so two names with one key are one file; on Linux the name itself.
std::string name_case_key(std::string_view name);

}  // namespace quindle::platform
