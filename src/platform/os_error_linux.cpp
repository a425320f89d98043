/*
 * Words errno values and sorts them into ErrorKind; the error_code and path forms reuse
 * os_error_text.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/path_text.h"

namespace quindle::platform {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
  char buffer[256];
  // GNU's strerror_r returns the text and may leave buffer untouched, so only the returned pointer
  // is read.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::string error_text(const std::error_code& error) {
  // On Linux both categories hold errno values, so ENOENT ends in " (os error 2)" under either.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

ErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::refused;
    case ENOSPC:
    // A used-up quota counts as a full disk.
    case EDQUOT:
      return ErrorKind::disk_full;
    default:
      return ErrorKind::other;
  }
}

std::string named_error_text(const fs::path& path, int code) {
  return path_text(path) + ": " + os_error_text(code);
}

}  // namespace quindle::platform
