#pragma once

// The desktop: the person at this PC as the system knows them, a word to them when no window of
// ours is open (a game started through quindle-cli wrap, under Steam), the file manager, links,
// login items, the browser that shows the window, error boxes and the system's folder dialog.
// (The platform room: one header per concern, a Linux and a Windows file each; subsystems never
// test the OS.)

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace quindle::platform {

// The name the user logged in with; empty when the system cannot tell.
std::string user_name();
// This PC's name; empty when the system cannot tell.
std::string host_name();

// Shows a notification on the desktop: through the freedesktop notification service of the
// session bus on Linux (libnotify), as a balloon of the notification area on Windows, which stays
// a few seconds before this returns. Fails with the service's own text when none can be shown
// (no session bus, no notification service, no desktop).
Result<void> notify_desktop(const std::string& title, const std::string& body);

// Starts the desktop's file manager on a folder. Fails with a text that names the folder when no
// file manager could be started for it (on Linux: xdg-open is missing, or ends at once with a
// failure); one that keeps running is not waited for.
Result<void> open_in_file_manager(const std::filesystem::path& folder);

// What makes the desktop start a program when the user logs in: an XDG autostart entry
// <startup folder>/<name>.desktop on Linux, a shortcut <Startup folder>\<title>.lnk on Windows.
struct LoginItem {
  std::string name;
  std::string title;
  std::string comment;
  std::filesystem::path program;  // absolute
};
// The item's file; fails as startup_folder does.
Result<std::filesystem::path> login_item_file(const LoginItem& item);
// Creates or replaces the item's file, making its folder when missing. Fails with the OS's text.
Result<void> add_login_item(const LoginItem& item);
// Removes the item's file; a missing one is fine. Fails with the OS's text.
Result<void> remove_login_item(const LoginItem& item);
// Whether the desktop will start the item at login: its file is there and not switched off
// (Hidden=true or X-GNOME-Autostart-enabled=false in an autostart entry).
Result<bool> login_item_enabled(const LoginItem& item);

// Hands an http(s)/mailto/tel address to the desktop's default handler; does not wait.
Result<void> open_url(const std::string& url);

// The installed browser that can show a page as an app window: on Windows Microsoft Edge (the
// registry's App Paths, then its standard install folders), else Google Chrome, Brave or Chromium
// from App Paths; chromium or google-chrome on PATH on Linux. Fails with a message that names what
// to install.
Result<std::filesystem::path> app_window_browser();

// Tells the user why the program cannot go on: on standard error, and on Windows, where the window
// program has no console, in a message box.
void show_error_message(const std::string& text);

// The system's own folder dialog, started in start when it is not empty; answers the chosen folder,
// or nothing when the user cancelled. Fails where the system has no such dialog of its own.
Result<std::optional<std::string>> pick_folder_natively(const std::string& start);
// Closes the dialogs pick_folder_natively shows, now and later, as if the user cancelled them: the
// window they belonged to has gone.
void close_folder_pickers();

}  // namespace quindle::platform
