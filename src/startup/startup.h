#pragma once

// The startup room: the desktop's startup folder and the entry that runs Quindle at login. Uses
// folders, platform and common.

#include <string>

#include "common/result.h"

namespace quindle::startup {

// The folder whose entries the desktop starts at login; it need not exist. Fails with the
// platform's text when no base folder is known ("HOME not set" on Linux).
Result<std::string> get_startup_folder();

// Creates that folder if it is missing, then starts the desktop's file manager on it. Fails as
// get_startup_folder does, with the OS's text when the folder cannot be made, or with a text that
// names the folder when no file manager could open it.
Result<void> open_startup_folder();

// Whether the desktop starts Quindle's window at login, and the file that makes it do so: the
// XDG autostart entry quindle.desktop on Linux, the shortcut Quindle.lnk in the Startup folder on
// Windows.
struct RunAtLogin {
  bool enabled = false;
  std::string entry;  // named whether or not it exists
};

// What the desktop will do, read from the entry itself. Fails with the platform's text.
Result<RunAtLogin> get_run_at_login();

// Makes the desktop start the window program beside this program at login (by its absolute path),
// or no longer; then answers as get_run_at_login. Fails with the platform's text.
Result<RunAtLogin> set_run_at_login(bool enabled);

}  // namespace quindle::startup
