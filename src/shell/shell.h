#pragma once

#include <functional>
#include <memory>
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

// The window's web view, for tests that drive the page.
_WebKitWebView* web_view(Window& window);

}  // namespace quindle::shell
