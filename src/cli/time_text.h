#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quindle::cli {

// Shown for a time that is unknown, as on the page.
constexpr auto no_time = "\u2013";

// Seconds since 1970 as the page shows them: "DD-MM-YYYY HH:MM" in local time, or no_time.
std::string shown_time(std::optional<std::int64_t> seconds);

// The current local time as "YYYY-MM-DD HH:MM:SS", for log lines.
std::string log_time_now();

}  // namespace quindle::cli
