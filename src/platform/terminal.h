#pragma once

// What quindle-cli needs of the user's terminal and clock: whether it talks to a terminal, UTF-8
// output, local time and the arguments as UTF-8. (The platform room: one header per concern, a
// Linux and a Windows file each; subsystems never test the OS.)

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace quindle::platform {

// Whether standard input / standard error is a terminal (not a pipe, file or nothing).
bool stdin_is_terminal();
bool stderr_is_terminal();
// Has the terminal show this process's UTF-8 output as UTF-8: on Windows the console's code pages
// are set to UTF-8 until the process exits; elsewhere nothing changes.
void use_utf8_terminal();

// A moment as the user's clock shows it (their time zone and daylight saving time).
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// The local time of whole seconds since 1970-01-01 UTC; fails when the OS cannot convert it.
Result<LocalTime> local_time(std::int64_t seconds);

// This process's arguments as UTF-8, program name first. Windows hands main() its arguments in
// the ANSI code page, which cannot hold every path, so there they are read from the wide command
// line instead.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace quindle::platform
