// notify_desktop for quindle-cli-static, which cannot link libnotify: the notify-send program of
// the desktop's own libnotify, where there is one (SteamOS's desktop has it). Linked before the
// library of the other platform files, so that notify_linux.cpp's is never pulled in.
#include "platform/desktop.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace quindle::platform {

Result<void> notify_desktop(const std::string& title, const std::string& body) {
  auto program = find_on_path("notify-send");
  if (!program) return fail("notify-send was not found on PATH");
  auto started = start_program({path_text(*program), "--icon=dialog-warning", "--", title, body});
  if (!started) return fail(started.error());
  auto status = wait_for_exit(*started);
  if (!status) return fail(status.error());
  if (*status != 0) return fail("notify-send exited with status " + std::to_string(*status));
  return {};
}

}  // namespace quindle::platform
