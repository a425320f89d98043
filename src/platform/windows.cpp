// The platform layer on Windows: the roaming/local application-data folders, DPAPI for the stored
// key, explorer and the shell for folders and links, and the Win32 file API.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// Must follow windows.h.
#include <bcrypt.h>
#include <shellapi.h>
#include <sodium.h>
#include <wincrypt.h>

#include <array>
#include <ctime>
#include <memory>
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

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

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
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return Handle(handle);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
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

Result<fs::path> startup_folder() {
  auto root = config_root();
  if (!root) return root;
  return *root / L"Microsoft\\Windows\\Start Menu\\Programs\\Startup";
}

Result<void> open_in_file_manager(const fs::path& folder) {
  std::wstring command_line = L"explorer " + quote_argument(folder.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return fail(last_error_text());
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

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return fail("could not draw random bytes");
    std::string name(prefix);
    for (unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
    auto path = parent / wide(name);
    // The folder inherits the user's own temporary folder's access rights.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error_text());
  }
  return fail(os_error_text(ERROR_ALREADY_EXISTS));
}

Result<std::string> protect_secret(std::string_view plain) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(last_error_text());
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  std::string text(sodium_base64_ENCODED_LEN(out.cbData, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), out.pbData, out.cbData,
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

Result<std::string> unprotect_secret(std::string_view stored) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  std::vector<unsigned char> sealed(stored.size() + 1);
  size_t sealed_length = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                        &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("not protected text");
  DATA_BLOB in{static_cast<DWORD>(sealed_length), sealed.data()};
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return fail(last_error_text());
  std::unique_ptr<void, LocalFreer> owned(out.pbData);
  return std::string(reinterpret_cast<char*>(out.pbData), out.cbData);
}

Result<void> write_file(const fs::path& file, std::string_view bytes) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
  return write_all(handle.get(), bytes);
}

Result<void> write_file_atomically(const fs::path& file, std::string_view bytes) {
  auto folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  auto staged = make_private_dir(folder, "." + utf8(file.filename().wstring()) + ".");
  if (!staged) return fail(staged.error());
  auto temporary = *staged / file.filename();
  Result<void> written;
  {
    Handle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE)
      written = fail(last_error_text());
    else if (written = write_all(handle.get(), bytes); written && !::FlushFileBuffers(handle.get()))
      written = fail(last_error_text());
  }
  if (written && !::MoveFileExW(temporary.c_str(), file.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    written = fail(last_error_text());
  std::error_code ignored;
  fs::remove_all(*staged, ignored);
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
  status.links = info.nNumberOfLinks;
  return status;
}

}  // namespace

Result<FileStatus> file_status(const fs::path& path) {
  auto handle = open_for_metadata(path);
  if (!handle) return fail(handle.error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle->get(), &info)) return fail(last_error_text());
  auto status = status_of(handle->get(), info);
  status.regular = !status.directory;
  return status;
}

Result<FileStatus> link_status(const fs::path& path) {
  HANDLE raw = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_error_text());
  Handle handle(raw);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(last_error_text());
  auto status = status_of(handle.get(), info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    status.directory = status.regular = false;
  return status;
}

Result<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
  WIN32_FIND_DATAW found;
  FindHandle find(::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (find.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
  std::vector<FolderEntry> entries;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // A junction or directory link is not a directory of the tree itself.
    bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                     !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    entries.push_back({utf8(name), directory});
  } while (::FindNextFileW(find.get(), &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail(last_error_text());
  return entries;
}

Result<std::vector<DatedEntry>> list_with_status(const fs::path& folder) {
  auto entries = list_folder(folder);
  if (!entries) return fail(entries.error());
  std::vector<DatedEntry> dated;
  dated.reserve(entries->size());
  for (auto& entry : *entries)
    dated.push_back({entry.name, file_status(folder / fs::path(wide(entry.name)))});
  return dated;
}

Result<void> copy_file(const fs::path& source, const fs::path& destination) {
  // CopyFileExW keeps the content, the attributes and the last-write time, and replaces a file
  // already at the destination.
  if (!::CopyFileExW(source.c_str(), destination.c_str(), nullptr, nullptr, nullptr, 0))
    return fail(last_error_text());
  return {};
}

namespace {

HANDLE open_for_flush(const fs::path& file) {
  return ::CreateFileW(file.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<void> flush_files(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    Handle handle(open_for_flush(file));
    // A copied read-only file opens for writing only while its attribute is cleared.
    DWORD attributes = ::GetFileAttributesW(file.c_str());
    bool read_only = handle.get() == INVALID_HANDLE_VALUE &&
                     attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && ::SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
      handle.reset(open_for_flush(file));
    bool flushed = handle.get() != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle.get());
    auto error = flushed ? std::string() : last_error_text();
    handle.reset();
    if (read_only) ::SetFileAttributesW(file.c_str(), attributes);
    if (!flushed) return fail(error);
  }
  return {};
}

Result<void> flush_folder(const fs::path&) {
  // NTFS logs a folder's entries with the renames themselves; folders cannot be flushed alone.
  return {};
}

Result<bool> exchange_paths(const fs::path&, const fs::path&) {
  // No one-step swap of two directories: the caller uses its recoverable two-rename sequence.
  return false;
}

Result<std::string> read_file(const fs::path& file, std::uint64_t max_bytes) {
  // Backup semantics open a folder too, so it is refused by type like a pipe or device.
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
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
      return fail(last_error_text());
    if (got == 0) break;
    if (content.size() + got > max_bytes) return too_large();
    content.append(buffer.data(), got);
  }
  return content;
}

Result<void> make_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error_text(error));
  return {};
}

bool looks_protected(std::string_view stored) {
  if (!sodium_ready()) return false;
  std::vector<unsigned char> sealed(stored.size() + 1);
  size_t sealed_length = 0;
  return sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                           &sealed_length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         sealed_length > 0;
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

Result<std::string> read_whole_file(const fs::path& file) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr))
      return fail(last_error_text());
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

}  // namespace

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

Result<LocalTime> local_time(std::int64_t seconds) {
  auto at = static_cast<__time64_t>(seconds);
  std::tm local{};
  if (::_localtime64_s(&local, &at) != 0) return fail("time out of range");
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

Result<int> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  // With no application name CreateProcessW takes the program from the first quoted word and
  // looks it up the way a console does (the program's folder, the current folder, PATH).
  std::wstring command_line;
  for (const auto& arg : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote_argument(wide(arg));
  }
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
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return fail(error_text(error));
  LARGE_INTEGER size{};
  {
    Handle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) return fail(last_error_text());
    if (auto written = write_all(handle.get(), text); !written) return written;
    if (!::GetFileSizeEx(handle.get(), &size)) return fail(last_error_text());
  }
  if (static_cast<std::uint64_t>(size.QuadPart) <= limit) return {};

  auto content = read_whole_file(file);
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
  HANDLE raw = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return fail(last_error_text());
  Handle handle(raw);
  OVERLAPPED whole{};
  if (::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole))
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(handle.release())));
  if (::GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
  return fail(last_error_text());
}

void allow_removal(const fs::path& path) {
  // The read-only attribute keeps a file from being deleted; reparse points are not entered.
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  if (auto entries = list_folder(path)) {
    for (const auto& entry : *entries) allow_removal(path / fs::path(wide(entry.name)));
  }
}

Result<void> hard_link(const fs::path& existing, const fs::path& link) {
  if (!::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr)) return fail(last_error_text());
  return {};
}

}  // namespace quindle::platform
