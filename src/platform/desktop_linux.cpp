#include <libnotify/notify.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/desktop.h"

namespace quindle::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::string user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  const char* variable = std::getenv("USER");
  return variable ? variable : "";
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  return name.data();
}

Result<void> notify_desktop(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Quindle"))
    return fail("the desktop's notification library could not start");
  std::unique_ptr<NotifyNotification, ObjectUnref> note(
      notify_notification_new(title.c_str(), body.c_str(), "dialog-warning"));
  if (!note) return fail("the desktop's notification library could not make a notification");
  notify_notification_set_urgency(note.get(), NOTIFY_URGENCY_NORMAL);
  GError* raw_error = nullptr;
  if (notify_notification_show(note.get(), &raw_error)) return {};
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return fail(error && error->message ? std::string(error->message)
                                      : std::string("the notification was not shown"));
}

}  // namespace quindle::platform
