#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/windows_common.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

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

// The command line that the C runtime splits back into argv.
std::wstring command_line_of(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const auto& arg : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quote_argument(wide(arg));
  }
  return command_line;
}

}  // namespace

namespace {

// When the process began, as the system counts it; 0 when it cannot be asked.
std::uint64_t creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

Result<int> run_and_wait(const std::vector<std::string>& argv) { return run_and_wait(argv, {}); }

bool still_running(const ProgramMark& program) {
  if (program.id <= 0) return false;
  Handle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(program.id)));
  if (!process.get()) return false;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return false;
  return creation_time(process.get()) == program.began;
}

Result<int> run_and_wait(const std::vector<std::string>& argv,
                         const std::function<void(const ProgramMark&)>& started) {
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
    return fail(last_os_error());
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  if (started) started({process.dwProcessId, creation_time(process.hProcess)});
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0)
    return fail(last_os_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) return fail(last_os_error());
  return static_cast<int>(code);
}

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
    return fail(last_os_error());
  ::CloseHandle(process.hThread);
  return ChildProcess(reinterpret_cast<std::intptr_t>(process.hProcess));
}

Result<int> wait_for_exit(ChildProcess& child) {
  auto process = reinterpret_cast<HANDLE>(child.handle());
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return fail(last_os_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return fail(last_os_error());
  child.release();
  return static_cast<int>(code);
}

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
  if (!mutex) return fail(last_os_error());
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

}  // namespace quindle::platform
