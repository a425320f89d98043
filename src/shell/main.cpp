#include <gtk/gtk.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "app/commands.h"
#include "common/result.h"
#include "platform/desktop.h"
#include "shell/assets.h"
#include "shell/browser_window.h"
#include "shell/shell.h"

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
  // The one option chooses the browser window; GTK gets none of the command line.
  bool browser_window = argc == 2 && std::string_view(argv[1]) == "--browser-window";
  bool display = gtk_init_check(nullptr, nullptr);
  if (browser_window) return run_in_browser(display);
  if (!display) {
    std::cerr << "error while running application: cannot open the display\n";
    return 1;
  }
  auto window = shell::open_window(app::app_commands(), [] { gtk_main_quit(); });
  gtk_main();
  return 0;
}
