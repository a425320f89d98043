#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/commands.h"
#include "common/result.h"

struct _WebKitWebView;

namespace quindle::shell {

// The page's custom scheme and the address the window opens.
constexpr auto app_scheme = "quindle";
constexpr auto app_origin = "quindle://app";
constexpr auto start_page = "quindle://app/index.html";

// Runs one named command with its JSON argument object; the window calls it on its command
// thread, one call at a time, in the order the page sent them.
using Dispatcher = std::function<Result<app::Json>(std::string_view name, const app::Json& args)>;

class Window;
struct WindowClose {
  void operator()(Window* window) const;
};
using WindowHandle = std::unique_ptr<Window, WindowClose>;

// Opens the main window on the embedded page; the page's calls go to dispatch, except the shell's
// own pick_folder. on_closed runs when the user closes the window. Needs gtk_init first.
WindowHandle open_window(Dispatcher dispatch, std::function<void()> on_closed = {});

// The window's web view, for tests that drive the page.
_WebKitWebView* web_view(Window& window);

}  // namespace quindle::shell
