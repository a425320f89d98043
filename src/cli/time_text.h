#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/outcomes.h"

namespace quindle::cli {

using app::no_time;
using app::shown_time;

// The current local time as "YYYY-MM-DD HH:MM:SS", for log lines.
std::string log_time_now();

}  // namespace quindle::cli
