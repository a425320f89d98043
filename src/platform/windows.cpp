// The platform layer on Windows: the roaming/local application-data folders, DPAPI for the stored
// key, explorer and the shell for folders and links, and the Win32 file API.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
// Must follow winsock2.h.
#include <windows.h>
// Must follow windows.h.
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quindle::platform {
namespace fs = std::filesystem;

namespace {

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

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

constexpr std::wstring_view extended_prefix = L"\\\\?\\";
constexpr std::wstring_view extended_unc_prefix = L"\\\\?\\UNC\\";

// A path in the "\\?\" form, which reaches past MAX_PATH and takes every name as written: Win32
// would read aux.json as a device and drop a name's trailing dot. That form takes "/", "." and
// ".." literally too, so the path is made absolute and normal first. One holding a NUL names
// nothing, so it becomes the empty path, which fails, instead of being read only up to the NUL.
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

// The path as written again, without the "\\?\" prefix.
std::wstring without_prefix(std::wstring path) {
  if (path.starts_with(extended_unc_prefix))
    return L"\\\\" + path.substr(extended_unc_prefix.size());
  if (path.starts_with(extended_prefix)) return path.substr(extended_prefix.size());
  return path;
}

// The path for a system call that takes a file or folder name: extended, held for the call.
class WinPath {
 public:
  explicit WinPath(const fs::path& path) : text_(extended(path)) {}
  operator const wchar_t*() const { return text_.c_str(); }

 private:
  std::wstring text_;
};

WinPath w_path(const fs::path& path) { return WinPath(path); }

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// The last error of a call on one file. Windows' texts for a file in use or a name it cannot take
// do not say which file they mean, so those name it.
std::string file_error_text(const fs::path& file, DWORD code = ::GetLastError()) {
  auto text = os_error_text(static_cast<int>(code));
  switch (code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return path_text(file) + ": " + text;
    default:
      return text;
  }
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

// An environment variable as a path; unset, empty or not valid Unicode all count as not set.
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

// Quotes one command-line argument by the rules the C runtime uses to split it again.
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

// The command line that the C runtime splits back into argv.
std::wstring command_line_of(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const auto& arg : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote_argument(wide(arg));
  }
  return command_line;
}

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

FileTime to_file_time(const FILETIME& time) {
  // 100-nanosecond ticks since 1601-01-01 UTC.
  constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      ticks_to_1970;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) rest += 10000000, --seconds;
  return FileTime{seconds, rest * 100};
}

Result<Handle> open_for_metadata(const fs::path& path) {
  // Backup semantics let a directory be opened; without FILE_FLAG_OPEN_REPARSE_POINT links are
  // followed to what they name.
  HANDLE handle = ::CreateFileW(w_path(path), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(file_error_text(path));
  return Handle(handle);
}

// Standard Base64 without line breaks, as crypt32 writes and reads it.
std::string base64(const BYTE* bytes, DWORD size) {
  constexpr DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  if (size == 0 || !::CryptBinaryToStringA(bytes, size, flags, nullptr, &length)) return {};
  std::string text(length, '\0');
  ::CryptBinaryToStringA(bytes, size, flags, text.data(), &length);
  text.resize(length);
  return text;
}

Result<std::vector<BYTE>> from_base64(std::string_view text) {
  DWORD size = 0;
  if (text.empty() ||
      !::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr))
    return fail("not protected text");
  std::vector<BYTE> bytes(size);
  if (!::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              bytes.data(), &size, nullptr, nullptr))
    return fail("not protected text");
  bytes.resize(size);
  return bytes;
}

}  // namespace

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<void, LocalFreer> owned(buffer);
  std::wstring message = length ? std::wstring(buffer, length) : L"Unknown error";
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return utf8(message) + " (os error " + std::to_string(code) + ")";
}

std::string error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return os_error_text(error.value());
  return error.message();
}

Result<fs::path> config_root() { return env_folder(L"APPDATA", "APPDATA not set"); }

Result<fs::path> data_root() { return env_folder(L"LOCALAPPDATA", "LOCALAPPDATA not set"); }

Result<fs::path> home_folder() { return env_folder(L"USERPROFILE", "USERPROFILE not set"); }

Result<fs::path> startup_folder() {
  auto root = config_root();
  if (!root) return root;
  return *root / L"Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

Result<void> open_in_file_manager(const fs::path& folder) {
  // explorer.exe from the Windows folder itself, never one found first on the search path.
  wchar_t windows[MAX_PATH + 1];
  UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return fail(last_error_text());
  std::wstring program = std::wstring(windows, length) + L"\\explorer.exe";
  std::wstring command_line = L"explorer.exe " + quote_argument(folder.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return fail("No file manager could be started (explorer: " + last_error_text() +
                "); the folder is " + utf8(folder.wstring()));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<void> open_url(const std::string& url) {
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail(last_error_text());
  return {};
}

fs::path temp_dir() {
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  wchar_t buffer[MAX_PATH + 1];
  auto get_temp_path_2 = reinterpret_cast<GetTempPath2>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  DWORD length = get_temp_path_2 ? get_temp_path_2(MAX_PATH + 1, buffer)
                                 : ::GetTempPathW(MAX_PATH + 1, buffer);
  return length ? fs::path(std::wstring(buffer, length)) : fs::path(L"C:\\Windows\\Temp");
}

namespace {

// prefix followed by eight letters or digits no one can predict.
Result<std::wstring> random_name(std::string_view prefix) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("could not draw random bytes");
  std::string name(prefix);
  for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
  return wide(name);
}

}  // namespace

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return fail(name.error());
    auto path = parent / *name;
    // The folder inherits the user's own temporary folder's access rights.
    if (::CreateDirectoryW(w_path(path), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(file_error_text(path));
  }
  return fail(os_error_text(ERROR_ALREADY_EXISTS));
}

Result<TempFile> make_temp_file(const fs::path& folder, std::string_view prefix) {
  if (auto made = make_folders(folder); !made) return fail(made.error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return fail(name.error());
    auto path = folder / *name;
    // Not shared, and gone when the handle closes even if the process is ended.
    HANDLE handle =
        ::CreateFileW(w_path(path), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
      return TempFile(reinterpret_cast<std::intptr_t>(handle), path);
    if (::GetLastError() != ERROR_FILE_EXISTS) return fail(file_error_text(path));
  }
  return fail(os_error_text(ERROR_FILE_EXISTS));
}

void TempFile::release() {
  if (handle_ == no_handle) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = no_handle;
  size_ = 0;
}

namespace {

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

Result<void> TempFile::append(std::string_view bytes) {
  auto handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // Positioned, as reads move the file pointer too.
    OVERLAPPED overlapped = at_offset(size_);
    if (!::WriteFile(handle, bytes.data(), chunk, &written, &overlapped))
      return fail(last_error_text());
    bytes.remove_prefix(written);
    size_ += written;
  }
  return {};
}

Result<void> TempFile::read_at(std::uint64_t offset, void* out, std::size_t length) const {
  auto handle = reinterpret_cast<HANDLE>(handle_);
  auto to = static_cast<char*>(out);
  while (length > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD got = 0;
    OVERLAPPED overlapped = at_offset(offset);
    if (!::ReadFile(handle, to, chunk, &got, &overlapped)) return fail(last_error_text());
    if (got == 0) return fail(os_error_text(ERROR_HANDLE_EOF));
    to += got;
    offset += got;
    length -= got;
  }
  return {};
}

Result<void> TempFile::truncate() {
  FILE_END_OF_FILE_INFO end{};
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileEndOfFileInfo, &end,
                                    sizeof end))
    return fail(last_error_text());
  size_ = 0;
  return {};
}

Result<std::string> protect_secret(std::string_view plain) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // The current user's key, no extra entropy, and never a prompt.
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(last_error_text());
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  return base64(out.pbData, out.cbData);
}

Result<std::string> unprotect_secret(std::string_view stored) {
  auto sealed = from_base64(stored);
  if (!sealed) return fail(sealed.error());
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return fail(last_error_text());
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  return plain;
}

fs::path name_path(const std::string& name) { return path_from_utf8(name); }

fs::path path_from_utf8(std::string_view text) { return fs::path(wide(text)); }

namespace {

// The final path of what exists at path, as the system names it (long names, links resolved, the
// case as stored), without the "\\?\" prefix; nothing when it cannot be opened.
std::optional<std::wstring> final_path(const std::wstring& path) {
  Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring final(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length =
        ::GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final.size()) {
      final.resize(length);
      return without_prefix(std::move(final));
    }
    final.resize(length);
  }
  return std::nullopt;
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  auto full = extended(path);
  if (full.empty()) return path;
  // The longest part that exists is resolved by the system; what follows cannot be.
  fs::path existing = without_prefix(full);
  std::vector<fs::path> missing;
  for (;;) {
    if (auto final = final_path(extended(existing))) {
      existing = *final;
      break;
    }
    if (!existing.has_relative_path()) break;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) existing /= *name;
  std::wstring text = existing.native();
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return fs::path(text);
}

bool same_name(const fs::path& a, const fs::path& b) {
  // The system's own upper-case table, which its file systems compare names by.
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.native().size()), b.c_str(),
                                static_cast<int>(b.native().size()), TRUE) == CSTR_EQUAL;
}

bool names_follow_windows_rules() { return true; }

std::string name_case_key(std::string_view name) {
  // ntdll's table is the one NTFS and CompareStringOrdinal compare names by; surrogates stay.
  using Upcase = WCHAR(NTAPI*)(WCHAR);
  static const auto upcase = reinterpret_cast<Upcase>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  std::wstring key = wide(name);
  if (upcase) {
    for (auto& c : key) c = upcase(c);
  } else {
    ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  }
  return utf8(key);
}

std::string path_text(const fs::path& path) { return utf8(path.native()); }

std::string named_error_text(const fs::path& path, int code) {
  return path_text(path) + ": " + os_error_text(code);
}

Result<std::FILE*> open_file(const fs::path& file, const char* mode) {
  std::FILE* opened = ::_wfopen(w_path(file), wide(mode).c_str());
  // The C runtime keeps the Windows error beside its own errno.
  if (!opened) return fail(file_error_text(file, static_cast<DWORD>(_doserrno)));
  return opened;
}

// Windows has no way to start a file's writing without waiting for it; its cache writes it soon
// anyway, and the flush waits for the rest.
Result<void> start_writing_out(std::FILE* file, std::uint64_t) {
  if (std::fflush(file) != 0) return fail(os_error_text(static_cast<int>(_doserrno)));
  return {};
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(w_path(file), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(file_error_text(file));
  return write_all(handle.get(), bytes);
}

Result<bool> create_new_file(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(w_path(file), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    auto error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    return fail(os_error_text(static_cast<int>(error)));
  }
  if (auto written = write_all(handle.get(), bytes); !written) return fail(written.error());
  return true;
}

Result<void> write_file_atomically(const fs::path& file, std::string_view bytes) {
  auto folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  auto staged = make_private_dir(folder, "." + utf8(file.filename().wstring()) + ".");
  if (!staged) return fail(staged.error());
  auto temporary = *staged / file.filename();
  Result<void> written;
  {
    Handle handle(::CreateFileW(w_path(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE)
      written = fail(file_error_text(temporary));
    else if (written = write_all(handle.get(), bytes); written && !::FlushFileBuffers(handle.get()))
      written = fail(last_error_text());
  }
  if (written && !::MoveFileExW(w_path(temporary), w_path(file),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    written = fail(file_error_text(file));
  remove_tree(*staged);
  return written;
}

namespace {

FileStatus status_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus status;
  status.mtime = to_file_time(info.ftLastWriteTime);
  status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.directory && ::GetFileType(handle) == FILE_TYPE_DISK;
  status.device = info.dwVolumeSerialNumber;
  status.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // The attributes a copy keeps stand for the permission bits Windows does not have.
  status.mode = info.dwFileAttributes &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  status.links = info.nNumberOfLinks;
  return status;
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path) {
  auto handle = open_for_metadata(path);
  if (!handle) return fail(handle.error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle->get(), &info)) return fail(file_error_text(path));
  auto status = status_of(handle->get(), info);
  status.regular = !status.directory;
  return status;
}

Result<FileStatus> link_status(const fs::path& path) {
  HANDLE raw = ::CreateFileW(
      w_path(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(file_error_text(path));
  Handle handle(raw);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(file_error_text(path));
  auto status = status_of(handle.get(), info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    status.directory = status.regular = false;
  return status;
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  WIN32_FIND_DATAW found;
  FindHandle find(::FindFirstFileExW(w_path(folder / L"*"), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (find.get() == INVALID_HANDLE_VALUE) return fail(file_error_text(folder));
  std::vector<FolderEntry> entries;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // A junction or directory link is not a directory of the tree itself.
    bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    entries.push_back({utf8(name), directory});
  } while (::FindNextFileW(find.get(), &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail(file_error_text(folder));
  return entries;
}

namespace {

template <class Describe>
Result<std::vector<DatedEntry>> list_dated(const fs::path& folder, Describe describe) {
  auto entries = list_folder(folder);
  if (!entries) return fail(entries.error());
  std::vector<DatedEntry> dated;
  dated.reserve(entries->size());
  for (auto& entry : *entries) {
    auto path = folder / name_path(entry.name);
    Result<FileStatus> status = describe(path);
    if (!status) status = fail(naming_path(path, status.error()));
    dated.push_back({entry.name, entry.directory, std::move(status)});
  }
  return dated;
}

}  // namespace

Result<std::vector<DatedEntry>> list_with_status(const fs::path& folder) {
  return list_dated(folder, [](const fs::path& path) { return file_status(path); });
}

Result<std::vector<DatedEntry>> list_with_link_status(const fs::path& folder) {
  return list_dated(folder, [](const fs::path& path) { return link_status(path); });
}

Result<void> copy_file(const fs::path& source, const fs::path& destination) {
  // CopyFileExW keeps the content, the attributes and the last-write time, and replaces a file
  // already at the destination.
  if (::CopyFileExW(w_path(source), w_path(destination), nullptr, nullptr, nullptr, 0)) return {};
  DWORD code = ::GetLastError();
  // Which of the two the error concerns: the source when it cannot be opened for reading as the
  // copy does (missing, in use, refused), else the destination.
  Handle reading(::CreateFileW(w_path(source), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  bool source_failed = reading.get() == INVALID_HANDLE_VALUE;
  return fail(named_error_text(source_failed ? source : destination, static_cast<int>(code)));
}

namespace {

HANDLE open_for_flush(const fs::path& file) {
  return ::CreateFileW(w_path(file), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<void> flush_files(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    Handle handle(open_for_flush(file));
    // A copied read-only file opens for writing only while its attribute is cleared.
    DWORD attributes = ::GetFileAttributesW(w_path(file));
    bool read_only = handle.get() == INVALID_HANDLE_VALUE &&
                     attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && ::SetFileAttributesW(w_path(file), attributes & ~FILE_ATTRIBUTE_READONLY))
      handle.reset(open_for_flush(file));
    bool flushed = handle.get() != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle.get());
    auto error = flushed ? std::string() : file_error_text(file);
    handle.reset();
    if (read_only) ::SetFileAttributesW(w_path(file), attributes);
    if (!flushed) return fail(error);
  }
  return {};
}

Result<void> flush_folder(const fs::path&) {
  // NTFS logs a folder's entries with the renames themselves; folders cannot be flushed alone.
  return {};
}

Result<void> flush_folders(const std::vector<fs::path>&) { return {}; }

Result<void> set_mtime(const fs::path& path, const FileTime& time) {
  // Backup semantics open a folder as well as a file.
  Handle handle(::CreateFileW(w_path(path), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
  constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;
  auto ticks =
      static_cast<std::uint64_t>(time.seconds * 10000000 + time.nanoseconds / 100 + ticks_to_1970);
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!::SetFileTime(handle.get(), nullptr, nullptr, &written)) return fail(last_error_text());
  return {};
}

Result<bool> exchange_paths(const fs::path&, const fs::path&) {
  // No one-step swap of two directories: the caller uses its recoverable two-rename sequence.
  return false;
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  // Backup semantics open a folder too, so it is refused by type like a pipe or device.
  Handle handle(::CreateFileW(w_path(file), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(file_error_text(file));
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(utf8(file.wstring()) + " is not a regular file");
  auto too_large = [&] {
    return fail(utf8(file.wstring()) + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return too_large();
  std::string content;
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return fail(file_error_text(file));
    if (got == 0) break;
    if (content.size() + got > max_bytes) return too_large();
    content.append(buffer.data(), got);
  }
  return content;
}

Result<void> make_folders(const fs::path& folder) {
  // Made one level at a time with CreateDirectoryW, so a failure reads as Windows' own text.
  fs::path made;
  for (const auto& part : folder.lexically_normal()) {
    made /= part;
    if (!made.has_relative_path() || part.empty()) continue;
    if (::CreateDirectoryW(w_path(made), nullptr)) continue;
    DWORD code = ::GetLastError();
    DWORD attributes = ::GetFileAttributesW(w_path(made));
    bool folder_there =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
      return fail(os_error_text(code));
    if (!folder_there) return fail(os_error_text(code));
  }
  return {};
}

bool looks_protected(std::string_view stored) {
  auto sealed = from_base64(stored);
  return sealed && !sealed->empty();
}

}  // namespace quindle::platform

// ---- quindle-cli: the user's terminal, local time, running a wrapped program, its log ----

namespace quindle::platform {
namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Tells the console that Ctrl-C and Ctrl-Break were dealt with, so this process lives on while the
// program (in the same console, so it receives them too) decides what they do.
BOOL WINAPI leave_to_program(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// A handler routine rather than SetConsoleCtrlHandler(nullptr, TRUE), whose ignoring would be
// inherited by the program.
class CtrlCLeftToProgram {
 public:
  CtrlCLeftToProgram() { ::SetConsoleCtrlHandler(leave_to_program, TRUE); }
  ~CtrlCLeftToProgram() { ::SetConsoleCtrlHandler(leave_to_program, FALSE); }
  CtrlCLeftToProgram(const CtrlCLeftToProgram&) = delete;
  CtrlCLeftToProgram& operator=(const CtrlCLeftToProgram&) = delete;
};

}  // namespace

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

namespace {

UINT console_output_page = 0;

void restore_console_output_page() { ::SetConsoleOutputCP(console_output_page); }

}  // namespace

void use_utf8_terminal() {
  // The console's page is shared with the shell that started this process, so it is put back.
  UINT page = ::GetConsoleOutputCP();
  if (page == 0 || page == CP_UTF8 || console_output_page != 0) return;
  if (!::SetConsoleOutputCP(CP_UTF8)) return;
  console_output_page = page;
  std::atexit(restore_console_output_page);
}

Result<LocalTime> local_time(std::int64_t seconds) {
  auto at = static_cast<__time64_t>(seconds);
  std::tm local{};
  if (::_localtime64_s(&local, &at) != 0) return fail("time out of range");
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide_arguments) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return arguments;
}

Result<int> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  // With no application name CreateProcessW takes the program from the first quoted word and
  // looks it up the way a console does (the program's folder, the current folder, PATH).
  std::wstring command_line = command_line_of(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  CtrlCLeftToProgram left;
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process))
    return fail(last_error_text());
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0)
    return fail(last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) return fail(last_error_text());
  return static_cast<int>(code);
}

Result<void> append_to_capped_file(const fs::path& file, std::string_view text,
                                   std::uint64_t limit) {
  if (auto made = make_folders(file.parent_path()); !made) return made;
  LARGE_INTEGER size{};
  {
    Handle handle(::CreateFileW(w_path(file), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
    if (auto written = write_all(handle.get(), text); !written) return written;
    if (!::GetFileSizeEx(handle.get(), &size)) return fail(last_error_text());
  }
  if (static_cast<std::uint64_t>(size.QuadPart) <= limit) return {};

  // Bounded by what was just seen, in case another writer keeps appending.
  auto content = read_file(file, static_cast<std::uint64_t>(size.QuadPart) + limit);
  if (!content) return fail(content.error());
  return write_file_atomically(file, newest_half(*content));
}

// Replacing folders: the locks that keep two runs apart, and removing a tree the program made.

void FileLock::release() {
  // Closing the handle lets go of the byte-range lock.
  if (handle_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = no_handle;
}

Result<std::optional<FileLock>> try_lock_file(const fs::path& file) {
  HANDLE raw = ::CreateFileW(w_path(file), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(file_error_text(file));
  Handle handle(raw);
  OVERLAPPED whole{};
  if (::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole))
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(handle.release())));
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
  return fail(last_error_text());
}

namespace {

// A read-only file is removed through a handle: the attribute is the file's, shared by its other
// names (hard links a copy made), so it is lifted only while this name's removal is asked for and
// put back before the handle closes and the name goes.
bool remove_read_only_file(const std::wstring& file, DWORD attributes) {
  Handle handle(::CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return false;
  // Times of zero leave the file's times as they are.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY)
                             ? attributes & ~FILE_ATTRIBUTE_READONLY
                             : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic))
    return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  bool removed = ::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                              sizeof disposition);
  basic.FileAttributes = attributes;
  ::SetFileInformationByHandle(handle.get(), FileBasicInfo, &basic, sizeof basic);
  return removed;
}

// One entry that is not a folder to walk into: a file, or a link of any kind (removed itself).
bool remove_entry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (::RemoveDirectoryW(path.c_str())) return true;
    return (attributes & FILE_ATTRIBUTE_READONLY) &&
           ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
           ::RemoveDirectoryW(path.c_str());
  }
  if (::DeleteFileW(path.c_str())) return true;
  return (attributes & FILE_ATTRIBUTE_READONLY) && remove_read_only_file(path, attributes);
}

}  // namespace

bool remove_tree(const fs::path& path) {
  std::wstring root = extended(path);
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return remove_entry(root, attributes);
  // Walked without recursion, so no depth of folders can exhaust the stack; each folder is listed
  // once and removed after everything found in it.
  std::vector<std::pair<std::wstring, DWORD>> to_list{{root, attributes}};
  std::vector<std::pair<std::wstring, DWORD>> listed;
  bool removed = true;
  while (!to_list.empty()) {
    auto folder = std::move(to_list.back());
    to_list.pop_back();
    WIN32_FIND_DATAW found;
    FindHandle find(::FindFirstFileExW((folder.first + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() != INVALID_HANDLE_VALUE) {
      do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        auto entry = folder.first + L"\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          to_list.emplace_back(std::move(entry), found.dwFileAttributes);
        else
          removed = remove_entry(entry, found.dwFileAttributes) && removed;
      } while (::FindNextFileW(find.get(), &found));
    }
    listed.push_back(std::move(folder));
  }
  for (auto folder = listed.rbegin(); folder != listed.rend(); ++folder)
    removed = remove_entry(folder->first, folder->second) && removed;
  return removed;
}

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  if (!::CreateHardLinkW(w_path(link), w_path(existing), nullptr))
    return fail(file_error_text(existing));
  return {};
}

// The window's loopback bridge and the browser that shows the page.

Result<void> random_bytes(void* out, std::size_t size) {
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("could not draw random bytes");
  return {};
}

namespace {

std::string socket_error_text() { return os_error_text(::WSAGetLastError()); }

// Winsock must be started once per process before its first call.
Result<void> start_winsock() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(os_error_text(started));
  return {};
}

SOCKET socket_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

Result<Socket> new_socket() {
  if (auto started = start_winsock(); !started) return fail(started.error());
  SOCKET raw =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return fail(socket_error_text());
  return Socket(static_cast<std::intptr_t>(raw));
}

}  // namespace

void Socket::release() {
  if (handle_ != no_handle) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = no_handle;
}

Result<Listener> listen_on_loopback() {
  auto socket = new_socket();
  if (!socket) return fail(socket.error());
  // Without it another program could bind the same port and take the bridge's connections.
  BOOL exclusive = TRUE;
  ::setsockopt(socket_of(*socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  auto address = loopback_address(0);
  if (::bind(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_of(*socket), 32) != 0)
    return fail(socket_error_text());
  int length = sizeof address;
  if (::getsockname(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(socket_error_text());
  return Listener{std::move(*socket), ::ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms) {
  SOCKET raw = ::accept(socket_of(listener), nullptr, nullptr);
  if (raw == INVALID_SOCKET) return fail(socket_error_text());
  Socket socket(static_cast<std::intptr_t>(raw));
  DWORD timeout = static_cast<DWORD>(receive_timeout_ms);
  if (::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout) != 0)
    return fail(socket_error_text());
  return socket;
}

Result<Socket> connect_to_loopback(int port) {
  auto socket = new_socket();
  if (!socket) return fail(socket.error());
  auto address = loopback_address(port);
  if (::connect(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(socket_error_text());
  return socket;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  int got =
      ::recv(socket_of(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (got == SOCKET_ERROR) return fail(socket_error_text());
  return static_cast<std::size_t>(got);
}

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int sent = ::send(socket_of(socket), bytes.data(),
                      static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
    if (sent == SOCKET_ERROR) return fail(socket_error_text());
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

void shut_down(const Socket& socket) { ::shutdown(socket_of(socket), SD_BOTH); }

void ChildProcess::release() {
  if (handle_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = no_handle;
}

Result<ChildProcess> start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  std::wstring command_line = command_line_of(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(wide(argv[0]).c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
    return fail(last_error_text());
  ::CloseHandle(process.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(process.hProcess));
}

Result<int> wait_for_exit(ChildProcess& child) {
  auto process = reinterpret_cast<HANDLE>(child.handle());
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return fail(last_error_text());
  child.release();
  return static_cast<int>(code);
}

namespace {

bool is_file(const fs::path& path) {
  DWORD attributes = ::GetFileAttributesW(w_path(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
  auto folders = env_folder(L"PATH", "PATH not set");
  if (!folders) return std::nullopt;
  std::wstring file = wide(name);
  if (!fs::path(file).has_extension()) file += L".exe";
  std::wstring_view rest = folders->native();
  while (!rest.empty()) {
    auto end = rest.find(L';');
    auto folder = rest.substr(0, end);
    if (!folder.empty() && fs::path(folder).is_absolute()) {
      auto candidate = fs::path(folder) / file;
      if (is_file(candidate)) return candidate;
    }
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

namespace {

// A program's registered path under App Paths, for this user or the machine.
std::optional<fs::path> registered_program(const wchar_t* program) {
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key += program;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
      continue;
    // The registered value may come in quotes.
    std::wstring found = value;
    if (found.size() >= 2 && found.front() == L'"' && found.back() == L'"')
      found = found.substr(1, found.size() - 2);
    if (is_file(found)) return fs::path(found);
  }
  return std::nullopt;
}

}  // namespace

Result<fs::path> app_window_browser() {
  if (auto edge = registered_program(L"msedge.exe")) return *edge;
  for (auto [variable, missing] :
       {std::pair{L"ProgramFiles(x86)", "unset"}, std::pair{L"ProgramFiles", "unset"},
        std::pair{L"LOCALAPPDATA", "unset"}}) {
    auto folder = env_folder(variable, missing);
    if (!folder) continue;
    auto candidate = *folder / L"Microsoft\\Edge\\Application\\msedge.exe";
    if (is_file(candidate)) return candidate;
  }
  // Chromium's own builds register as chrome.exe too.
  for (auto program : {L"chrome.exe", L"brave.exe", L"chromium.exe"})
    if (auto found = registered_program(program)) return *found;
  return fail(
      "Quindle's window needs Microsoft Edge, Google Chrome, Brave or Chromium, and none was "
      "found: install or repair Microsoft Edge from https://www.microsoft.com/edge");
}

void InstanceClaim::release() {
  if (handle_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (shown_by_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(shown_by_));
  handle_ = shown_by_ = no_handle;
}

namespace {

std::wstring session_object(const std::string& name, const wchar_t* suffix = L"") {
  return L"Local\\" + wide(name) + suffix;
}

constexpr const wchar_t* window_suffix = L".window";

}  // namespace

void InstanceClaim::shown_by(const std::string& name, const ChildProcess& program) {
  // The program's id sits in a named mapping of the session for as long as this claim holds it.
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(DWORD), session_object(name, window_suffix).c_str());
  if (!mapping) return;
  if (void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    *static_cast<DWORD*>(view) = ::GetProcessId(reinterpret_cast<HANDLE>(program.handle()));
    ::UnmapViewOfFile(view);
  }
  if (shown_by_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(shown_by_));
  shown_by_ = reinterpret_cast<std::intptr_t>(mapping);
}

Result<std::optional<InstanceClaim>> claim_instance(const std::string& name) {
  // The mutex's existence is the claim: it lasts while a handle to it is open.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, session_object(name).c_str());
  if (!mutex) return fail(last_error_text());
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return std::optional<InstanceClaim>();
  }
  return std::optional<InstanceClaim>(InstanceClaim(reinterpret_cast<std::intptr_t>(mutex)));
}

namespace {

struct WindowSearch {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK find_process_window(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<WindowSearch*>(search_address);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != search.process || !::IsWindowVisible(window) ||
      ::GetWindow(window, GW_OWNER) != nullptr)
    return TRUE;
  search.found = window;
  return FALSE;
}

DWORD recorded_process(const std::string& name) {
  Handle mapping(
      ::OpenFileMappingW(FILE_MAP_READ, FALSE, session_object(name, window_suffix).c_str()));
  if (!mapping) return 0;
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (!view) return 0;
  DWORD process = *static_cast<const DWORD*>(view);
  ::UnmapViewOfFile(view);
  return process;
}

}  // namespace

bool bring_instance_forward(const std::string& name, int wait_ms) {
  // The first start may still be opening its window.
  auto deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(wait_ms, 0));
  for (;;) {
    if (DWORD process = recorded_process(name)) {
      WindowSearch search{process};
      ::EnumWindows(find_process_window, reinterpret_cast<LPARAM>(&search));
      if (search.found) {
        if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
        ::SetForegroundWindow(search.found);
        return true;
      }
    }
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(100);
  }
}

namespace {

struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object) object->Release();
  }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

std::string com_error_text(HRESULT result) {
  return os_error_text(static_cast<int>(HRESULT_CODE(result)));
}

}  // namespace

void show_error_message(const std::string& text) {
  std::fprintf(stderr, "error while running application: %s\n", text.c_str());
  ::MessageBoxW(nullptr, wide(text).c_str(), L"Quindle", MB_OK | MB_ICONERROR);
}

namespace {

// COM on the calling thread for the scope: each call runs on a thread of the bridge or the command
// worker that may never have used COM. A thread already in another apartment keeps it.
class ComScope {
 public:
  ComScope()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  Result<void> ready() const {
    if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE) return fail(com_error_text(result_));
    return {};
  }

 private:
  HRESULT result_;
};

// Set once the window the dialogs belong to has gone; the thread showing one, or 0.
std::atomic<bool> pickers_closed = false;
std::atomic<DWORD> picker_thread = 0;

BOOL CALLBACK close_window(HWND window, LPARAM) {
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

void close_folder_pickers() {
  pickers_closed = true;
  // A dialog still being made has no window yet, so the closing is repeated until it is gone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    DWORD thread = picker_thread.load();
    if (thread == 0) return;
    ::EnumThreadWindows(thread, close_window, 0);
    ::Sleep(20);
  }
}

Result<std::optional<std::string>> pick_folder_natively(const std::string& start) {
  ComScope com;
  if (auto ready = com.ready(); !ready) return fail(ready.error());

  IFileOpenDialog* raw_dialog = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(&raw_dialog));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IFileOpenDialog> dialog(raw_dialog);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(L"Select folder");
  if (!start.empty()) {
    IShellItem* raw_folder = nullptr;
    if (SUCCEEDED(::SHCreateItemFromParsingName(wide(start).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&raw_folder)))) {
      ComPtr<IShellItem> folder(raw_folder);
      dialog->SetFolder(folder.get());
    }
  }
  picker_thread = ::GetCurrentThreadId();
  result =
      pickers_closed ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : dialog->Show(::GetForegroundWindow());
  picker_thread = 0;
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(result)) return fail(com_error_text(result));
  IShellItem* raw_chosen = nullptr;
  result = dialog->GetResult(&raw_chosen);
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IShellItem> chosen(raw_chosen);
  wchar_t* path = nullptr;
  result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result)) return fail(com_error_text(result));
  std::string text = utf8(path);
  ::CoTaskMemFree(path);
  return std::optional<std::string>(std::move(text));
}

Result<fs::path> login_item_file(const LoginItem& item) {
  auto folder = startup_folder();
  if (!folder) return folder;
  return *folder / (wide(item.title) + L".lnk");
}

Result<void> add_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (auto made = make_folders(file->parent_path()); !made) return made;
  ComScope com;
  if (auto ready = com.ready(); !ready) return ready;
  IShellLinkW* raw_link = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, reinterpret_cast<void**>(&raw_link));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IShellLinkW> link(raw_link);
  link->SetPath(item.program.c_str());
  link->SetWorkingDirectory(item.program.parent_path().c_str());
  link->SetDescription(wide(item.comment).c_str());
  IPersistFile* raw_file = nullptr;
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&raw_file));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IPersistFile> persist(raw_file);
  result = persist->Save(file->c_str(), TRUE);
  if (FAILED(result)) return fail(com_error_text(result));
  return {};
}

Result<void> remove_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (!::DeleteFileW(w_path(*file))) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return fail(os_error_text(static_cast<int>(error)));
  }
  return {};
}

Result<bool> login_item_enabled(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  DWORD attributes = ::GetFileAttributesW(w_path(*file));
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return fail(os_error_text(static_cast<int>(error)));
}

Result<fs::path> program_beside_this_one(std::string_view name) {
  std::wstring self(MAX_PATH, L'\0');
  while (true) {
    DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return fail(last_error_text());
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return fs::path(self).parent_path() / (wide(name) + L".exe");
}

std::optional<fs::path> local_low_folder() {
  wchar_t* folder = nullptr;
  // The folder's name whether or not it has been made yet; the caller looks inside it anyway.
  HRESULT result =
      ::SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<fs::path> path;
  if (SUCCEEDED(result) && folder) path = fs::path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

std::vector<fs::path> steam_folders() {
  DWORD size = 0;
  constexpr auto key = L"Software\\Valve\\Steam";
  if (::RegGetValueW(HKEY_CURRENT_USER, key, L"SteamPath", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
    return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, key, L"SteamPath", RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
    return {};
  value.resize(::wcsnlen(value.c_str(), value.size()));
  if (value.empty()) return {};
  // Steam writes the path with forward slashes.
  return {fs::path(value).make_preferred()};
}

}  // namespace quindle::platform
