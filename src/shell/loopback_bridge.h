#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace quindle::shell {

// The page file at a path ("/index.html"), or null.
using PageFiles = std::function<const Asset*(std::string_view path)>;

// The page and its commands over HTTP on 127.0.0.1, for a browser's app window. Any local program
// or web page can reach a loopback port, so only the page that was handed the secret (in the
// address's fragment) can run commands or read progress: a command request must carry the
// secret, the server's own Host and the app's own Origin, or it gets 403 and nothing runs. Only
// the page's files are served, with a strict Content-Security-Policy and no CORS headers.
//
// POST /__quindle/invoke with {"name", "args"} and the secret in X-Quindle-Secret answers
// {"ok": true, "value": ...} or {"ok": false, "error": "...", "hint": "..." (when the failure
// has one)}; calls run one at a time in the
// order they came, except cancel_operation, answered at once, and pick_folder, which shows the
// picker. GET /__quindle/events?secret=... streams the running call's progress as server-sent
// "progress" events, at most about ten a second, always the latest.
class LoopbackBridge {
 public:
  // Listens on a free port with a fresh secret. An empty picker makes pick_folder fail with a
  // message that the picker is not available.
  static Result<std::unique_ptr<LoopbackBridge>> start(app::Dispatcher dispatch,
                                                       app::FolderPicker picker, PageFiles files);
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  int port() const;
  const std::string& secret() const;
  // The address the browser opens: http://127.0.0.1:<port>/#<secret>.
  std::string page_address() const;

  // Cancels the running call and every waiting one, waits for the running one to end (so a folder
  // being replaced is finished), then closes every connection. Destruction does the same.
  void stop();

  struct State;

 private:
  explicit LoopbackBridge(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quindle::shell
