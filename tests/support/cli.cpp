/*
 * Starts the command-line program for tests; an empty JSON text is left out, not passed as an
 * empty argument.
 */
#include "support/cli.h"

namespace quindle::test {

CliOutput run_cli(const std::vector<std::string>& args) { return run_program(QUINDLE_CLI, args); }

CliOutput invoke_cli(const std::string& command, const std::string& json_args) {
  if (json_args.empty()) return run_cli({"invoke", command});
  return run_cli({"invoke", command, json_args});
}

}  // namespace quindle::test
