// quindle-cli for tests that stop a folder swap half way in a process of its own: its disk is
// steered by the environment (support/swap_steering.h) before the command line runs.
#include "cli/command_line.h"
#include "platform/terminal.h"
#include "support/swap_steering.h"

int main(int argc, char** argv) {
  using namespace quindle;
  test::steer_swaps_from_environment();
  return cli::run_command_line(platform::program_arguments(argc, argv));
}
