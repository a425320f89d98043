// Alone in its file: quindle-cli-static links notify_send_linux.cpp in its place, since the
// library cannot be linked statically.
#include <libnotify/notify.h>

#include <memory>

#include "platform/desktop.h"

namespace quindle::platform {
namespace {

// Drops the caller's one reference to a GObject; unique_ptr never calls it on null, which
// g_object_unref would not accept.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<void> notify_desktop(const std::string& title, const std::string& body) {
  // libnotify's initialised state is process-wide, so later calls skip the start once one has
  // succeeded.
  if (!notify_is_initted() && !notify_init("Quindle"))
    return fail("the desktop's notification library could not start");
  std::unique_ptr<NotifyNotification, ObjectUnref> note(
      notify_notification_new(title.c_str(), body.c_str(), "dialog-warning"));
  if (!note) return fail("the desktop's notification library could not make a notification");
  notify_notification_set_urgency(note.get(), NOTIFY_URGENCY_NORMAL);
  GError* raw_error = nullptr;
  if (notify_notification_show(note.get(), &raw_error)) return {};
  // Only a failed show gets here, and the GError it may have set is the caller's to free.
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  // Copies the message, since error frees it on return.
  return fail(error && error->message ? std::string(error->message)
                                      : std::string("the notification was not shown"));
}

}  // namespace quindle::platform
