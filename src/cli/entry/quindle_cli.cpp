// quindle-cli's entry.
#include "cli/command_line.h"
#include "platform/terminal.h"

// The program's name stays first in the list; the parser skips it.
int main(int argc, char** argv) {
  using namespace quindle;
  return cli::run_command_line(platform::program_arguments(argc, argv));
}
