// quindle-wrap.exe: `quindle-cli wrap` for Steam's launch options on Windows. It is built for the
// GUI subsystem, so no console window opens for the game's session and none can be closed to end
// it before the upload; what it does goes to wrap.log, as under `quindle-cli wrap`.
#include <algorithm>
#include <utility>

#include "cli/command_line.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  using namespace quindle;
  auto arguments = platform::program_arguments(argc, argv);
  // Both "quindle-wrap -- %command%" and "quindle-wrap wrap -- %command%".
  if (arguments.size() < 2 || arguments[1] != "wrap")
    arguments.insert(arguments.begin() + std::min<std::size_t>(arguments.size(), 1), "wrap");
  return cli::run_command_line(std::move(arguments));
}
