#include <gtk/gtk.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "common/result.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "shell/assets.h"
#include "shell/browser_window.h"
#include "shell/shell.h"
#include "shell/window_options.h"

namespace {

using namespace quindle;

// The page in the system browser's app window, for desktops without WebKitGTK. GTK, when it can
// open the display, still shows the folder chooser, from its main loop on this thread.
int run_in_browser(bool with_gtk) {
  auto closing = std::make_shared<std::atomic<bool>>(false);
  auto picker = with_gtk ? shell::gtk_folder_picker(closing) : app::FolderPicker();
  auto run = [&] {
    return shell::run_browser_window(app::app_commands(), picker, shell::find_page_asset,
                                     [&] { *closing = true; });
  };
  Result<void> ran;
  if (with_gtk) {
    std::thread window([&] {
      ran = run();
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr, nullptr);
    });
    gtk_main();
    window.join();
  } else {
    ran = run();
  }
  if (!ran) {
    platform::show_error_message(ran.error().text);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("quindle");
  g_set_application_name("Quindle");
  // GTK gets none of the command line.
  auto arguments = platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  auto options = shell::read_window_options(arguments, std::cout, std::cerr);
  if (options.answered) return *options.answered;
  bool display = gtk_init_check(nullptr, nullptr);
  if (options.browser_window) return run_in_browser(display);
  if (!display) {
    std::cerr << "error while running application: cannot open the display\n";
    return 1;
  }
  // One window per user: a second start brings the first forward instead. A data folder that
  // cannot hold the claim keeps no one from their window.
  auto claim = platform::claim_instance(shell::instance_name);
  if (claim && !*claim) {
    if (!shell::raise_running_window())
      std::cerr << "quindle: the window is already open for this user\n";
    return 0;
  }
  auto window = shell::open_window(app::app_commands(), [] { gtk_main_quit(); });
  auto raise = shell::listen_for_raise(*window);
  gtk_main();
  return 0;
}
