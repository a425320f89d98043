/*
 * Turns the command line into either a request for a window or a finished answer with its exit
 * status. Arguments are taken in order, and the first one other than --browser-window prints its
 * text and ends the reading. The caller must look at answered first: main returns that status
 * before it tries to open a display.
 */
#include "shell/window_options.h"

namespace quindle::shell {
namespace {

// Joined by the preprocessor's literal concatenation, so QUINDLE_VERSION must expand to a string
// literal.
constexpr auto version_text = "quindle " QUINDLE_VERSION;

// Written so that help2man makes the manual page from it, as from quindle-cli's.
constexpr auto help_text =
    "Usage: quindle [--browser-window]\n"
    "Keeps the save and mods folders of Schedule I in step between friends' PCs, through a\n"
    "Supabase Storage bucket or a folder that Google Drive or OneDrive mirrors: one window with\n"
    "the same settings as quindle-cli.\n"
    "\n"
    "Options:\n"
    "  --browser-window  Show the window in the system browser's app window (Chromium or Google\n"
    "                    Chrome) instead of WebKitGTK\n"
    "  --help            Print this help and exit\n"
    "  --version         Print the version and exit\n"
    "\n"
    "One window runs per user: a second start brings the open one forward and ends.\n"
    "The settings are those of quindle-cli; \"quindle-cli --help\" describes the command line.\n";

}  // namespace

WindowOptions read_window_options(const std::vector<std::string>& arguments, std::ostream& out,
                                  std::ostream& err) {
  WindowOptions options;
  for (const auto& argument : arguments) {
    if (argument == "--version") {
      out << version_text << "\n";
      options.answered = 0;
    } else if (argument == "--help" || argument == "-h") {
      out << help_text;
      options.answered = 0;
    } else if (argument == "--browser-window") {
      options.browser_window = true;
      // Goes on reading, so "--browser-window --help" still prints the help and answers 0, with
      // browser_window left true.
      continue;
    } else {
      err << "quindle: unknown option " << argument << "\n\n" << help_text;
      options.answered = 2;
    }
    return options;
  }
  return options;
}

}  // namespace quindle::shell
