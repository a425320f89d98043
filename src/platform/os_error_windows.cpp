/*
 * Words Windows error numbers as UTF-8 text and sorts them into ErrorKind; the error_code and path
 * forms reuse os_error_text.
 */
#include <memory>
#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/windows_common.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a new buffer's address in buffer, hence
  // the cast; owned then holds it. On failure length is 0 and buffer stays null.
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<void, LocalFreer> owned(buffer);
  std::wstring message = length ? std::wstring(buffer, length) : L"Unknown error";
  // System messages usually end in a line break, which would push the number onto its own line.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return utf8(message) + " (os error " + std::to_string(code) + ")";
}

std::string error_text(const std::error_code& error) {
  // generic_category is left out because its values are errno numbers, which FormatMessageW would
  // misread: 17 is EEXIST there but ERROR_NOT_SAME_DEVICE here.
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message();
}

ErrorKind os_error_kind(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
      return ErrorKind::refused;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::disk_full;
    default:
      return ErrorKind::other;
  }
}

std::string named_error_text(const fs::path& path, int code) {
  return path_text(path) + ": " + os_error_text(code);
}

}  // namespace quindle::platform
