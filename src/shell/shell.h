#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "common/progress.h"
#include "common/result.h"

struct _WebKitWebView;

namespace quindle::shell {

// The page's custom scheme and the address the window opens.
constexpr auto app_scheme = "quindle";
constexpr auto app_origin = "quindle://app";
constexpr auto start_page = "quindle://app/index.html";

// Runs one named command with its JSON argument object; the window calls it on its command
// thread, one call at a time, in the order the page sent them. progress forwards the call's steps
// to the page and tells when the player cancelled or closed the window.
using Dispatcher = std::function<Result<app::Json>(std::string_view name, const app::Json& args,
                                                   Progress& progress)>;

// The program's own command table (app::invoke) as a dispatcher.
Dispatcher app_commands();

struct BridgeCall;
// Runs one call through dispatch; an exception the command lets escape becomes its error.
Result<app::Json> run_call(const Dispatcher& dispatch, const BridgeCall& call, Progress& progress);

// Shows a folder dialog starting in start (when not empty) and waits for the answer: the chosen
// folder, or nothing when the player cancelled. Fails when no dialog can be shown.
using FolderPicker = std::function<Result<std::optional<std::string>>(const std::string& start)>;

// The colour the window and the view show before the page has painted; the page's own background
// begins with it, so the page appears without a flash of another colour.
constexpr auto page_background = "#0f1419";

class Window;
struct WindowClose {
  void operator()(Window* window) const;
};
using WindowHandle = std::unique_ptr<Window, WindowClose>;

// Opens the main window on the embedded page; the page's calls go to dispatch, except the shell's
// own pick_folder and cancel_operation, which are answered at once. on_closed runs when the user
// closes the window, which also cancels the running call; destroying the window waits for that
// call to end. Needs gtk_init first.
WindowHandle open_window(Dispatcher dispatch, std::function<void()> on_closed = {});

// A FolderPicker that shows GTK's native folder chooser from the GTK main loop, which must be
// running on another thread; it stops waiting (answering a cancel) once closing is set.
FolderPicker gtk_folder_picker(std::shared_ptr<std::atomic<bool>> closing);

// The window's web view, for tests that drive the page.
_WebKitWebView* web_view(Window& window);

}  // namespace quindle::shell
