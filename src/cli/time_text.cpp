/*
 * Turns the system clock's whole seconds into local calendar fields and formats them as text.
 */
#include "cli/time_text.h"

#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace quindle::cli {

std::string log_time_now() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  auto local = platform::local_time(now.count());
  if (!local) return "(time unknown)";
  char text[64];
  // Zero padding keeps the fields after the year two digits wide: 9:05:03 becomes 09:05:03.
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", local->year, local->month,
                local->day, local->hour, local->minute, local->second);
  return text;
}

}  // namespace quindle::cli
