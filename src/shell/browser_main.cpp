// The window program where the page is shown in the system browser's app window alone (Windows).
#include "platform/desktop.h"
#include "shell/assets.h"
#include "shell/browser_window.h"

int main() {
  using namespace quindle;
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
