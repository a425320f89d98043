#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quindle::shell {

// What the window program's command line asks for: the window (in the system browser's app
// window with --browser-window), or only an answer printed, which needs no display.
struct WindowOptions {
  bool browser_window = false;
  // Set when the line was answered without a window: --version and --help print to out (0), an
  // option the program does not know is told on err with the usage (2).
  std::optional<int> answered;
};

// Reads the arguments after the program's name.
WindowOptions read_window_options(const std::vector<std::string>& arguments, std::ostream& out,
                                  std::ostream& err);

}  // namespace quindle::shell
