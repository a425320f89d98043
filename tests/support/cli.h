#pragma once

#include <string>
#include <vector>

namespace quindle::test {

struct CliOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs build/quindle-cli with the arguments and this process's environment; waits for it.
CliOutput run_cli(const std::vector<std::string>& args);
// `quindle-cli invoke <command> [<json>]`.
CliOutput invoke_cli(const std::string& command, const std::string& json_args = "");

}  // namespace quindle::test
