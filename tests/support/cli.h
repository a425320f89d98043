#pragma once

#include <string>
#include <vector>

namespace quindle::test {

struct CliOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with the arguments and this process's environment; waits for it. exit_code is
// -1 when it did not exit by itself (killed by a signal).
CliOutput run_program(const std::string& program, const std::vector<std::string>& args);
// Runs build/quindle-cli the same way.
CliOutput run_cli(const std::vector<std::string>& args);
// `quindle-cli invoke <command> [<json>]`.
CliOutput invoke_cli(const std::string& command, const std::string& json_args = "");

}  // namespace quindle::test
