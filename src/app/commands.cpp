#include "app/commands.h"

#include <string>

namespace quindle::app {

using nlohmann::json;

namespace {

struct Command {
  std::string_view name;
  Result<json> (*run)(const json& args);
};

constexpr Command command_table[] = {
    {"get_config", [](const json&) -> Result<json> { return fail("not yet"); }},
};

}  // namespace

Result<json> invoke(std::string_view name, const json& args) {
  for (const auto& command : command_table)
    if (command.name == name) return command.run(args);
  return fail("Command " + std::string(name) + " not found");
}

}  // namespace quindle::app
