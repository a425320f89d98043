#include "app/commands.h"

#include <string>

#include "app/arguments.h"
#include "settings/settings.h"
#include "startup/startup.h"

namespace quindle::app {
namespace {

Result<Json> get_config(const Json&) {
  auto config = load_config();
  if (!config) return fail(config.error());
  return config_to_json(*config);
}

Result<Json> set_config(const Json& args) {
  auto config = read_config(args, "set_config");
  if (!config) return fail(config.error());
  auto saved = save_config(*config);
  if (!saved) return fail(saved.error());
  return nullptr;
}

Result<Json> get_startup_folder(const Json&) {
  auto folder = startup::get_startup_folder();
  if (!folder) return fail(folder.error());
  return *folder;
}

Result<Json> open_startup_folder(const Json&) {
  auto opened = startup::open_startup_folder();
  if (!opened) return fail(opened.error());
  return nullptr;
}

struct Command {
  std::string_view name;
  Result<Json> (*run)(const Json& args);
};

constexpr Command command_table[] = {
    {"get_config", get_config},
    {"set_config", set_config},
    {"get_startup_folder", get_startup_folder},
    {"open_startup_folder", open_startup_folder},
};

}  // namespace

Result<Json> invoke(std::string_view name, const Json& args) {
  for (const auto& command : command_table)
    if (command.name == name) return command.run(args);
  return fail("Command " + std::string(name) + " not found");
}

}  // namespace quindle::app
