#include "platform/windows_common.h"

#include <algorithm>
#include <cwctype>

#include "platform/os_error.h"
#include "platform/path_text.h"

namespace quindle::platform::detail {
namespace fs = std::filesystem;
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

constexpr std::wstring_view extended_prefix = L"\\\\?\\";
constexpr std::wstring_view extended_unc_prefix = L"\\\\?\\UNC\\";

}  // namespace

// The "\\?\" form takes "/", "." and ".." literally too, so the path is made absolute and normal
// first.
std::wstring extended(const fs::path& path) {
  const std::wstring& native = path.native();
  if (native.empty() || native.find(L'\0') != std::wstring::npos) return {};
  if (native.starts_with(extended_prefix) || native.starts_with(L"\\\\.\\")) return native;
  std::wstring full;
  bool drive_absolute =
      native.size() >= 3 && native[1] == L':' && is_separator(native[2]) && iswalpha(native[0]);
  bool unc = native.size() >= 2 && is_separator(native[0]) && is_separator(native[1]);
  if (drive_absolute || unc) {
    full = native;
  } else if (!path.has_root_name() && !path.has_root_directory()) {
    // Joined by hand: GetFullPathNameW would turn a last name like aux.json into a device.
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring current(size, L'\0');
    current.resize(::GetCurrentDirectoryW(size, current.data()));
    full = (fs::path(current) / path).native();
  } else {
    // "\\folder" or "C:folder": the current drive, or that drive's current folder.
    DWORD size = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
    full.resize(size);
    full.resize(::GetFullPathNameW(native.c_str(), size, full.data(), nullptr));
    if (full.empty()) return {};
  }
  std::wstring normal = fs::path(full).lexically_normal().native();
  std::replace(normal.begin(), normal.end(), L'/', L'\\');
  // A trailing separator is dropped, but not the root's.
  while (normal.size() > 3 && normal.back() == L'\\') normal.pop_back();
  if (normal.starts_with(L"\\\\")) return std::wstring(extended_unc_prefix) + normal.substr(2);
  return std::wstring(extended_prefix) + normal;
}

std::wstring without_prefix(std::wstring path) {
  if (path.starts_with(extended_unc_prefix))
    return L"\\\\" + path.substr(extended_unc_prefix.size());
  if (path.starts_with(extended_prefix)) return path.substr(extended_prefix.size());
  return path;
}

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

Error last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

namespace {

// The errors whose own words do not tell which file was meant.
bool names_the_file(DWORD code) {
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

Error file_error(const fs::path& file, DWORD code) {
  return {os_error_kind(static_cast<int>(code)), file_error_text(file, code),
          names_the_file(code) ? path_text(file) : std::string()};
}

std::string file_error_text(const fs::path& file, DWORD code) {
  auto text = os_error_text(static_cast<int>(code));
  return names_the_file(code) ? path_text(file) + ": " + text : text;
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD, as names must.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size);
  return converted;
}

Result<fs::path> env_folder(const wchar_t* name, const char* missing) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return fail(missing);
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  if (value.empty() ||
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                            static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr) == 0)
    return fail(missing);
  return fs::path(value);
}

std::wstring quote_argument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

bool is_file(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(w_path(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace quindle::platform::detail
