/*
 * Gives the tests their Windows environment, files, child programs and loopback sockets. Text is
 * UTF-8 in the callers' hands and is converted by wide and narrow on its way to and from the
 * system. run_program quotes the arguments into one command line, lends the child the write ends
 * of two pipes, drains both at once and then reads the exit code. kill_self, killed_by_kill_self
 * and run_program agree on what counts as a killed process through the severity of killed_status.
 * Sockets need start_winsock first, which listen_on_loopback calls.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>
// Must follow winsock2.h.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/cli.h"
#include "support/os.h"
#include "support/temp_tree.h"

namespace quindle::test {
namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& text) {
  // The conversion call reports failure for a length of 0, so empty text is answered beforehand.
  if (text.empty()) return {};
  // The first call only measures and the second fills a buffer of exactly that size. With an
  // explicit length no terminator is counted.
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size);
  return converted;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string converted(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                        size, nullptr, nullptr);
  return converted;
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null, so unique_ptr would pass
// it on to be closed.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Backup semantics are needed to open a folder, and the reparse point flag opens a link itself
// instead of its target. The wide sharing lets files be opened that others hold open. The caller
// checks for INVALID_HANDLE_VALUE.
Handle open_for_times(const fs::path& path, DWORD access) {
  return Handle(::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The status Windows gives a process ended by Ctrl+C or a kill from outside; any status of that
// severity means the program did not exit by itself.
constexpr DWORD killed_status = 0xC000013A;

// File times count steps of 100 nanoseconds from 1601; this is the count at the start of 1970.
constexpr std::int64_t ticks_to_1970 = 116444736000000000LL;

// Wraps an argument so that the usual Windows argument parsing gives it back unchanged.
// Backslashes matter there only before a quote, so they are counted until the next character
// decides how many to write.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three, two for itself and one for the quote; one before
    // a letter stays one.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A program named without a folder is looked for beside the test program, where the build puts
// every executable.
fs::path beside_tests(const std::string& program) {
  // The char8_t string makes the path read the bytes as UTF-8 instead of in the system's code
  // page.
  fs::path path(std::u8string(program.begin(), program.end()));
  if (path.has_parent_path()) return path;
  wchar_t self[MAX_PATH * 4];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return fs::path(std::wstring(self, length)).parent_path() / path;
}

struct WinsockStarter {
  WinsockStarter() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// A static local is constructed once, even when several threads arrive together, so repeated calls
// cost nothing.
void start_winsock() { static WinsockStarter started; }

}  // namespace

bool on_windows() { return true; }

std::optional<std::string> get_env(const std::string& name) {
  auto key = wide(name);
  // The measured size counts the terminator, so an empty variable gives 1 and 0 means there is
  // none.
  DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // The second call returns the length without the terminator, and the resize cuts that off: for
  // "abc" the sizes are 4, then 3.
  value.resize(::GetEnvironmentVariableW(key.c_str(), value.data(), size));
  return narrow(value);
}

// The C runtime keeps an environment of its own beside the process's, so the value is written to
// both.
void set_env(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

// A null value removes the variable from the process; for the C runtime an empty value does.
void unset_env(const std::string& name) {
  ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  ::_wputenv_s(wide(name).c_str(), L"");
}

fs::path make_temp_dir() {
  auto root = fs::temp_directory_path();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    auto candidate = root / ("quindle-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
    // Creation fails when the name exists, so success proves that the folder is new; a failure
    // moves on to the next number.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  Handle handle = open_for_times(path, FILE_WRITE_ATTRIBUTES);
  // 1 second and 500 nanoseconds after 1970 add 10000000 and 5 ticks. Anything finer than 100
  // nanoseconds is dropped.
  std::int64_t ticks = seconds * 10000000 + nanoseconds / 100 + ticks_to_1970;
  FILETIME time{static_cast<DWORD>(ticks),
                static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  if (handle.get() == INVALID_HANDLE_VALUE || !::SetFileTime(handle.get(), nullptr, nullptr, &time))
    throw std::runtime_error("cannot set the time of " + path.string());
}

std::int64_t mtime_nanoseconds(const fs::path& path) {
  Handle handle = open_for_times(path, FILE_READ_ATTRIBUTES);
  FILETIME time{};
  if (handle.get() == INVALID_HANDLE_VALUE || !::GetFileTime(handle.get(), nullptr, nullptr, &time))
    return 0;
  auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                         time.dwLowDateTime);
  // The reverse of set_mtime: ticks since 1970, each worth 100 nanoseconds.
  return (ticks - ticks_to_1970) * 100;
}

CliOutput run_program(const std::string& program, const std::vector<std::string>& args) {
  auto path = beside_tests(program);
  std::wstring command_line = quoted(path.wstring());
  for (const auto& arg : args) command_line += L" " + quoted(wide(arg));

  // Both ends start out inheritable, and the read ends have that taken away below, so the child
  // receives just the ends it writes to.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&out_read, &out_write, &inheritable, 0) ||
      !::CreatePipe(&err_read, &err_write, &inheritable, 0))
    throw std::runtime_error("pipe failed");
  Handle out_reader(out_read), err_reader(err_read);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  // Inheritance has to be on for the child to receive the pipe ends.
  BOOL started = ::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  // This comes after the write ends are closed, so they do not stay open when the start fails; the
  // readers close themselves.
  if (!started) throw std::runtime_error("could not start " + program);
  Handle process_handle(process.hProcess);
  ::CloseHandle(process.hThread);

  CliOutput output;
  auto drain = [](HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
      sink.append(buffer, got);
  };
  // Each stream is read by its own thread, because a child blocked on one full pipe would never
  // finish the other. ReadFile fails once the last write end is closed, which ends the drain.
  std::thread err_thread(drain, err_read, std::ref(output.err));
  drain(out_read, output.out);
  err_thread.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  // Statuses from 0xC0000000 up, such as killed_status or an access violation, become -1, as a
  // death by signal does on POSIX.
  output.exit_code = code >= 0xC0000000 ? -1 : static_cast<int>(code);
  // The C runtime writes text-mode line ends; the tests compare what a reader of lines sees.
  for (auto* text : {&output.out, &output.err})
    for (auto at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at))
      text->erase(at, 1);
  return output;
}

bool make_fifo(const fs::path&) { return false; }

std::uint64_t file_identity(const fs::path& path) {
  // Unlike open_for_times this follows a link to its target. An access of 0 is enough to query the
  // file's details.
  HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (!known) return 0;
  // The index comes in two halves: high 1 and low 2 give 0x100000002.
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The answer holds no function, and calling it would throw std::bad_function_call.
std::function<void()> nest_past_path_limit(const fs::path&) { return {}; }

// The skip returns from this function without running the body.
void as_ordinary_user(const fs::path&, const std::function<void()>&) {
  GTEST_SKIP() << "no switch to another user here; read-only folders work differently";
}

void kill_self() {
  ::TerminateProcess(::GetCurrentProcess(), killed_status);
  std::abort();
}

std::function<bool(int)> killed_by_kill_self() {
  // The exit code reaches the predicate as an int, so the status is cast the same way and both
  // sides are the same negative number.
  return testing::ExitedWithCode(static_cast<int>(killed_status));
}

int listen_on_loopback(int& port) {
  start_winsock();
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test storage server cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  // Socket handles are small numbers in practice; the tests keep them as int like on POSIX.
  return static_cast<int>(listener);
}

int listen_without_room(int&, int&) {
  // Windows refuses a connection to a full queue at once instead of leaving it waiting.
  throw std::runtime_error("no listener without room on Windows");
}

int accept_within(int listener, int milliseconds) {
  WSAPOLLFD waiting{static_cast<SOCKET>(listener), POLLRDNORM, 0};
  // A timeout and a failed poll both end here as -1.
  if (::WSAPoll(&waiting, 1, milliseconds) <= 0) return -1;
  SOCKET connection = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? -1 : static_cast<int>(connection);
}

long send_some(int connection, const char* data, std::size_t size) {
  // send takes its length as an int, so one call offers at most 1 GiB; the returned count tells
  // the caller what is left.
  return ::send(static_cast<SOCKET>(connection), data,
                static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long receive_some(int connection, char* data, std::size_t size) {
  return ::recv(static_cast<SOCKET>(connection), data, static_cast<int>(size), 0);
}

void close_socket(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace quindle::test
