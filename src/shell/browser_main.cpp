// The window program where the page is shown in the system browser's app window alone (Windows).
#include <iostream>

#include "platform/desktop.h"
#include "platform/terminal.h"
#include "shell/assets.h"
#include "shell/browser_window.h"
#include "shell/window_options.h"

int main(int argc, char** argv) {
  using namespace quindle;
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  // A window program has no console of its own: --version and --help reach a caller that reads
  // its output (a pipe, a file); none opens a window.
  auto options = shell::read_window_options(arguments, std::cout, std::cerr);
  if (options.answered) return *options.answered;
  // The system's dialog answers on the thread that asked, which waits for it.
  auto picker = [](const std::string& start, std::function<void(app::PickedFolder)> picked) {
    picked(platform::pick_folder_natively(start));
  };
  auto ran = shell::run_browser_window(app::app_commands(), picker, shell::find_page_asset);
  if (!ran) {
    platform::show_error_message(ran.error().text);
    return 1;
  }
  return 0;
}
