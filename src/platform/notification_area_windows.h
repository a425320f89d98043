#pragma once

// Windows only: the notification area that notify_desktop (platform/desktop.h) shows its balloon
// in, behind a seam, so that a test sees what the balloon is asked to show where no desktop shows
// one.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <shellapi.h>

namespace quindle::platform {

// What notify_desktop asks of the notification area: Shell_NotifyIconW's calls, and the wait while
// the balloon shows, which ends when its icon goes.
class NotificationArea {
 public:
  NotificationArea() = default;
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;
  virtual ~NotificationArea() = default;

  // Shell_NotifyIconW's contract: whether the area took the message.
  virtual bool notify_icon(DWORD message, const NOTIFYICONDATAW& icon) = 0;
  virtual void wait_while_shown(DWORD milliseconds) = 0;
};

// Puts area in place of the system's (nullptr puts the system's back) and answers the one it
// replaced, never nullptr. The caller keeps area alive while it is in use.
NotificationArea* use_notification_area(NotificationArea* area);

}  // namespace quindle::platform
