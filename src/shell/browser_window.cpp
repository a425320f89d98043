#include "shell/browser_window.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "platform/process.h"

namespace quindle::shell {
namespace {

// How long a second start waits for the first one's window to appear.
constexpr int bring_forward_wait_ms = 5000;

}  // namespace

Result<std::filesystem::path> browser_profile_folder() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "browser-profile";
}

std::vector<std::string> app_window_command(const std::filesystem::path& browser,
                                            const std::filesystem::path& profile,
                                            const std::string& address) {
  return {platform::path_text(browser), "--user-data-dir=" + platform::path_text(profile),
          "--app=" + address, "--window-size=800,600",
          // A fresh profile would otherwise greet the player with the browser's own first-run
          // pages in place of the app.
          "--no-first-run", "--no-default-browser-check"};
}

Result<void> run_browser_window(app::Dispatcher dispatch, app::FolderPicker picker, PageFiles files,
                                std::function<void()> on_closed) {
  // One window per user: a second start would hand its page to the browser the first started
  // with the same profile, and then end, taking the page's bridge with it.
  auto claim = platform::claim_instance(instance_name);
  if (!claim) return fail(claim.error());
  if (!*claim) {
    platform::bring_instance_forward(instance_name, bring_forward_wait_ms);
    return {};
  }
  auto browser = platform::app_window_browser();
  if (!browser) return fail(browser.error());
  auto profile = browser_profile_folder();
  if (!profile) return fail(profile.error());
  if (auto made = platform::make_folders(*profile); !made) return made;
  // The page asked for at least once tells a browser that showed the window from one that could
  // not.
  auto page_asked = std::make_shared<std::atomic<bool>>(false);
  auto served = [files = std::move(files), page_asked](std::string_view path) {
    const Asset* asset = files ? files(path) : nullptr;
    if (asset && path == "/index.html") *page_asked = true;
    return asset;
  };
  auto bridge = LoopbackBridge::start(std::move(dispatch), std::move(picker), std::move(served));
  if (!bridge) return fail(bridge.error());
  auto child =
      platform::start_program(app_window_command(*browser, *profile, (*bridge)->page_address()));
  if (!child) return fail(child.error());
  (*claim)->shown_by(instance_name, *child);
  // However the browser ended, the window is gone.
  auto ended = platform::wait_for_exit(*child);
  if (on_closed) on_closed();
  // A folder dialog of the window's goes with it, so the call waiting on it can end.
  platform::close_folder_pickers();
  (*bridge)->stop();
  if (*page_asked) return {};
  std::string how = ended ? " (exit status " + std::to_string(*ended) + ")" : "";
  return fail("The browser " + platform::path_text(*browser) + " ended without showing the window" +
              how + " – start it by hand to see why, or run quindle without --browser-window");
}

}  // namespace quindle::shell
