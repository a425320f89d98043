/*
 * Turns the page's JSON messages into calls, and answers and progress steps into scripts for the
 * page. A rejected message still yields a call, so callers check malformed before using name or
 * args. Both scripts do nothing when the page has not defined the receiving function.
 */
#include "shell/bridge.h"

#include <utility>

namespace quindle::shell {

using app::Json;

BridgeCall read_call(std::string_view message) {
  BridgeCall call;
  Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    call.malformed = "bridge message is not a JSON object";
    return call;
  }
  // Read before the checks below, so a rejected call still carries its id.
  if (auto id = parsed.find("id"); id != parsed.end()) call.id = *id;
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string()) {
    call.malformed = "bridge message has no command name";
    return call;
  }
  call.name = name->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) {
      call.malformed = "arguments of command `" + call.name + "` are not a JSON object";
      return call;
    }
    call.args = *args;
  }
  return call;
}

std::string answer_script(const Json& id, const Result<Json>& answer) {
  auto encode = [](const Json& value) {
    // Invalid UTF-8 in a value becomes U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
  };
  std::string script = "window.__quindle_bridge_answer&&window.__quindle_bridge_answer(";
  script += encode(id);
  script += answer ? ",true," : ",false,";
  script += answer ? encode(*answer) : encode(Json(answer.error().text));
  if (!answer && !answer.error().hint.empty()) script += "," + encode(Json(answer.error().hint));
  script += ");";
  return script;
}

std::string progress_script(const ProgressStep& step) {
  return "window.__quindle_progress&&window.__quindle_progress(" +
         app::progress_to_json(step).dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

bool ProgressThrottle::offer(const ProgressStep& step) {
  std::lock_guard lock(mutex_);
  // Replaced even while a delivery is pending: of steps 1, 2 and 3 offered before a take, only 1
  // answers true, and take returns 3.
  latest_ = step;
  if (pending_) return false;
  pending_ = true;
  return true;
}

std::optional<ProgressStep> ProgressThrottle::take() {
  std::lock_guard lock(mutex_);
  pending_ = false;
  return std::exchange(latest_, std::nullopt);
}

}  // namespace quindle::shell
