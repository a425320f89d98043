#pragma once

// What the Windows files of the platform room share; none of it leaves the room. Included first,
// as it brings windows.h, which the other system headers need before them.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quindle::platform::detail {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// A path in the "\\?\" form, which reaches past MAX_PATH and takes every name as written: Win32
// would read aux.json as a device and drop a name's trailing dot. Empty for a path that names
// nothing (empty, or holding a NUL), which then fails in the call it is handed to.
std::wstring extended(const std::filesystem::path& path);
// The path as written again, without the "\\?\" prefix.
std::wstring without_prefix(std::wstring path);

// The path for a system call that takes a file or folder name: extended, held for the call.
class WinPath {
 public:
  explicit WinPath(const std::filesystem::path& path) : text_(extended(path)) {}
  operator const wchar_t*() const { return text_.c_str(); }

 private:
  std::wstring text_;
};

inline WinPath w_path(const std::filesystem::path& path) { return WinPath(path); }

// os_error_text of the calling thread's last error.
std::string last_error_text();
// The same as a failure, with its kind.
Error last_os_error();
// The last error of a call on one file. Windows' texts for a file in use or a name it cannot take
// do not say which file they mean, so those name it.
std::string file_error_text(const std::filesystem::path& file, DWORD code = ::GetLastError());
// The same as a failure, with its kind.
Error file_error(const std::filesystem::path& file, DWORD code = ::GetLastError());

// UTF-16 as UTF-8, an unpaired surrogate as U+FFFD.
std::string utf8(const std::wstring& wide);
// UTF-8 as UTF-16, an ill-formed sequence as U+FFFD.
std::wstring wide(std::string_view text);

// An environment variable as a path; unset, empty or not valid Unicode all fail with missing.
Result<std::filesystem::path> env_folder(const wchar_t* name, const char* missing);

// Quotes one command-line argument by the rules the C runtime uses to split it again.
std::wstring quote_argument(const std::wstring& argument);

// Whether path names something that is not a folder.
bool is_file(const std::filesystem::path& path);

}  // namespace quindle::platform::detail
