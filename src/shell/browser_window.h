#pragma once

#include <functional>

#include "common/result.h"
#include "shell/loopback_bridge.h"
#include "shell/shell.h"

namespace quindle::shell {

// The folder, under the user's data folder, of the app window's own browser profile. A profile of
// its own makes the browser a separate process that lives exactly as long as the window.
Result<std::filesystem::path> browser_profile_folder();

// The browser's command line for the app window on address.
std::vector<std::string> app_window_command(const std::filesystem::path& browser,
                                            const std::filesystem::path& profile,
                                            const std::string& address);

// Serves the page over a loopback bridge and shows it in the system browser's app window until
// that browser ends; then on_closed runs, an open folder dialog is closed and the bridge stops,
// cancelling the running call and waiting for it, so a folder being replaced is finished. When
// this user's window is already open, brings it forward instead and succeeds. Fails, before
// anything runs, when no browser is found (naming what to install) or the bridge cannot listen.
Result<void> run_browser_window(app::Dispatcher dispatch, app::FolderPicker picker, PageFiles files,
                                std::function<void()> on_closed = {});

}  // namespace quindle::shell
