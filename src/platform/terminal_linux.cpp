/*
 * Answers the terminal, clock and argument questions straight from POSIX calls; the arguments are
 * copied byte for byte, with no conversion.
 */
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/terminal.h"

namespace quindle::platform {
namespace fs = std::filesystem;

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
// Terminals here take the bytes as the locale's, UTF-8 nearly everywhere.
void use_utf8_terminal() {}

Result<LocalTime> local_time(std::int64_t seconds) {
  auto at = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::tzset();
  // localtime_r need not load the time zone itself, hence the tzset before it.
  if (::localtime_r(&at, &local) == nullptr) return fail(os_error(errno));
  // tm counts years from 1900 and months from 0: 124 and 0 mean January 2024.
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quindle::platform
