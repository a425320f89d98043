#include <iostream>
#include <optional>
#include <string>

#include "app/commands.h"
#include "cli/actions.h"

namespace quindle::cli {

int run_invoke(const std::string& command, const std::optional<std::string>& json_args) {
  auto args = app::Json::object();
  if (json_args) {
    args = app::Json::parse(*json_args, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::cerr << "arguments must be one JSON object, e.g. '{\"target\":\"save\"}'\n";
      return exit_usage;
    }
  }
  auto answer = app::invoke(command, args);
  if (!answer) {
    std::cerr << answer.error().text << "\n";
    if (!answer.error().hint.empty()) std::cerr << answer.error().hint << "\n";
    return exit_failed;
  }
  std::cout << answer->dump(-1, ' ', false, app::Json::error_handler_t::replace) << "\n";
  // A fetch or upload the player still has to decide on, told apart as pull and push do.
  if (answer->is_object() && answer->contains("refusal") && !(*answer)["refusal"].is_null())
    return exit_refused;
  // One folder done and the next failed or stopped: the answer tells both, and it failed.
  if (answer->is_object() && answer->contains("stopped") && !(*answer)["stopped"].is_null())
    return exit_failed;
  return exit_ok;
}

}  // namespace quindle::cli
