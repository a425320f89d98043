// The window program where the page is shown in the system browser's app window alone (Windows).
#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/browser_window.h"

int main() {
  using namespace quindle;
  auto ran = shell::run_browser_window(shell::app_commands(), platform::pick_folder_natively,
                                       shell::find_page_asset);
  if (!ran) {
    platform::show_error_message(ran.error());
    return 1;
  }
  return 0;
}
