#pragma once

// The cli room, on top beside the shells: quindle-cli and quindle-wrap. It runs commands through
// app and reaches below it only for the records it prints (settings, record), common and platform.

#include <string>
#include <vector>

namespace quindle::cli {

// Runs quindle-cli with its arguments (UTF-8, program name first) and answers the exit status.
int run_command_line(std::vector<std::string> arguments);

}  // namespace quindle::cli
