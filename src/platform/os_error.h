#pragma once

// The platform room, the ground floor above common: everything that differs between operating
// systems, one header per concern (os_error, path_text, places, disk, secret, terminal, process,
// socket, desktop, interrupts), each with a Linux and a Windows file that CMake picks. Subsystems
// never test the OS themselves. This one: the texts of the OS's errors.

#include <filesystem>
#include <string>
#include <system_error>

#include "common/result.h"

namespace quindle::platform {

// The OS's description of an error number followed by " (os error N)".
std::string os_error_text(int code);
// The same text for a std::filesystem error code; other categories give their own message.
std::string error_text(const std::error_code& error);
// "<path>: " and os_error_text(code): the text for an error that concerns one file or folder.
std::string named_error_text(const std::filesystem::path& path, int code);

// What an OS error number is to the program: not_found, refused, disk_full, or other.
ErrorKind os_error_kind(int code);
// The failure of an OS error number: its kind and os_error_text.
Error os_error(int code);
// The same for one file or folder, named_error_text.
Error named_os_error(const std::filesystem::path& path, int code);
// An error about one file or folder as the player should read it: as it stands when it already
// names a path, else "<path>: <error>"; its kind stays.
Error naming_path(const std::filesystem::path& path, Error error);

}  // namespace quindle::platform
