#pragma once

// The shell room, on top: the GTK/WebKit window and the browser window with its loopback bridge.
// They carry the page's calls into an app::Session and answers back; they reach nothing below app
// but common and platform.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/session.h"
#include "common/progress.h"
#include "common/result.h"

struct _WebKitWebView;
struct _GApplication;

namespace quindle::shell {

// The page's custom scheme and the address the window opens.
constexpr auto app_scheme = "quindle";
constexpr auto app_origin = "quindle://app";
constexpr auto start_page = "quindle://app/index.html";

// The name under which this user's one window is claimed, whichever shell shows it.
constexpr auto instance_name = "app.quindle.window";
// The desktop's identifier of the program, under which a later start finds the window on the
// session bus.
constexpr auto application_id = "app.quindle";

// The colour the window and the view show before the page has painted; the page's own background
// begins with it, so the page appears without a flash of another colour.
constexpr auto page_background = "#0f1419";

class Window;
struct WindowClose {
  void operator()(Window* window) const;
};
using WindowHandle = std::unique_ptr<Window, WindowClose>;

// Opens the main window on the embedded page; the page's calls run in an app::Session through
// dispatch, GTK's folder chooser answering pick_folder. on_closed runs when the user closes the
// window, which also cancels the running call; destroying the window waits for that call to end.
// Needs gtk_init first.
WindowHandle open_window(app::Dispatcher dispatch, std::function<void()> on_closed = {});

// Shows GTK's native folder chooser, opening in start or the nearest folder above it that exists
// (else the home folder), and hands chosen the folder picked, or nothing when the player
// cancelled. Main thread only.
void show_gtk_folder_chooser(const std::string& start,
                             std::function<void(std::optional<std::string>)> chosen);

// A picker that shows the chooser from the GTK main loop, which must be running on another
// thread, and waits for its answer on the thread that asked; it stops waiting (answering a
// cancel) once closing is set.
app::FolderPicker gtk_folder_picker(std::shared_ptr<std::atomic<bool>> closing);

// The window's web view, for tests that drive the page.
_WebKitWebView* web_view(Window& window);

struct RaiseListenerClose {
  void operator()(_GApplication* application) const;
};
using RaiseListener = std::unique_ptr<_GApplication, RaiseListenerClose>;

// Holds the application's name on the session bus for as long as it lives, so that a later start
// (raise_running_window) brings the window forward; null when there is no session bus or another
// process holds the name. Main thread only.
RaiseListener listen_for_raise(Window& window);
// Asks the process that holds the application's name to bring its window forward; answers
// whether one was reached. Needs no display.
bool raise_running_window();

}  // namespace quindle::shell
