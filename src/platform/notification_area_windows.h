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

// Puts an area in place of the one in use for as long as it lives, and the one it replaced back
// when it goes, so that no test can leave its area behind. The area must outlive it.
class NotificationAreaInUse {
 public:
  explicit NotificationAreaInUse(NotificationArea& area);
  ~NotificationAreaInUse();
  NotificationAreaInUse(const NotificationAreaInUse&) = delete;
  NotificationAreaInUse& operator=(const NotificationAreaInUse&) = delete;

 private:
  NotificationArea* replaced_;
};

}  // namespace quindle::platform
