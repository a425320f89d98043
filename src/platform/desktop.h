#pragma once

// The person at this PC as the system knows them, and a word to them when no window of ours is
// open (a game started through quindle-cli wrap, under Steam).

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

}  // namespace quindle::platform
