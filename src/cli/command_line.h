#pragma once

#include <string>
#include <vector>

namespace quindle::cli {

// Runs quindle-cli with its arguments (UTF-8, program name first) and answers the exit status.
int run_command_line(std::vector<std::string> arguments);

}  // namespace quindle::cli
