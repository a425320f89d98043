#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "common/progress.h"
#include "common/result.h"

namespace quindle::shell {

// One call posted by the page: {"id": ..., "name": "...", "args": {...}} as JSON text.
struct BridgeCall {
  app::Json id;  // echoed back unchanged; null when the message carried none
  std::string name;
  app::Json args = app::Json::object();  // a missing or null args counts as {}
  std::optional<std::string> malformed;  // why the call cannot be run; it is still answered
};

BridgeCall read_call(std::string_view message);

// The script that hands an answer to the page: window.__quindle_bridge_answer(id, ok, value),
// with the error text as value when the call failed, and its hint after it when it has one.
// Every value is JSON-encoded (ASCII only), so no text can break out of the call.
std::string answer_script(const app::Json& id, const Result<app::Json>& answer);

// The script that hands a progress step to the page: window.__quindle_progress({...}).
std::string progress_script(const ProgressStep& step);

// Holds the latest step of the running call between two deliveries to the page, so a call that
// reports often reaches the page at most once per delivery, and always with its newest state.
class ProgressThrottle {
 public:
  // Keeps step as the latest; answers true when no delivery is pending, so the caller must
  // schedule one.
  bool offer(const ProgressStep& step);
  // The latest step not yet delivered, if any; the next offer schedules a delivery again.
  std::optional<ProgressStep> take();

 private:
  std::mutex mutex_;
  std::optional<ProgressStep> latest_;  // guarded by mutex_
  bool pending_ = false;                // guarded by mutex_
};

}  // namespace quindle::shell
