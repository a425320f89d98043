/*
 * Answers the terminal, clock and argument questions through the Windows console, C runtime and
 * shell calls. use_utf8_terminal changes the console's output page and leaves the old one in
 * console_output_page for an exit handler to restore; the other functions keep no state.
 */
#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <shellapi.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  // Only a console handle has a mode, so the call fails for a pipe, a file or no handle.
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

namespace {

// 0 means the page has not been changed by this process.
UINT console_output_page = 0;

void restore_console_output_page() { ::SetConsoleOutputCP(console_output_page); }

}  // namespace

void use_utf8_terminal() {
  // The console's page is shared with the shell that started this process, so it is put back.
  UINT page = ::GetConsoleOutputCP();
  // Page 0 means there is no console to ask. A saved page ends a repeated call here, so the
  // handler is registered once.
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
  // When the split fails, main's own arguments serve instead, unconverted.
  if (!wide_arguments) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  // Converted before the LocalFree below, which releases the pointer array and its strings as one
  // block.
  for (int i = 0; i < count; ++i) arguments.push_back(utf8(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return arguments;
}

}  // namespace quindle::platform
