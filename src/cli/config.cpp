#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "cli/actions.h"
#include "cli/table.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace quindle::cli {
namespace {

constexpr auto key_setting = "supabase_key";

// The settings as the window loads them; an error is reported here.
std::optional<app::Json> current_settings() {
  auto config = app::invoke("get_config", app::Json::object());
  if (!config) {
    std::cerr << config.error() << "\n";
    return std::nullopt;
  }
  return *config;
}

std::string shown_value(const std::string& name, const app::Json& value) {
  if (value.is_null()) return "(not set)";
  if (name == key_setting) return "(set)";
  auto text = value.is_string() ? value.get<std::string>() : value.dump();
  return text.empty() ? "(empty)" : text;
}

// A folder setting keeps working from any working folder (Steam starts games from their own), and
// a path pasted with its quotes names the folder inside them.
std::string stored_value(const std::string& name, const std::string& value) {
  if (!name.ends_with("_path")) return value;
  auto path = typed_path(value);
  if (path.empty()) return path;
  std::error_code error;
  auto absolute = std::filesystem::absolute(platform::path_from_utf8(path), error);
  return error ? path : platform::path_text(absolute);
}

int change_setting(const std::string& name, const app::Json& value) {
  auto config = current_settings();
  if (!config) return exit_failed;
  if (!config->contains(name)) {
    std::cerr << "unknown setting \"" << name << "\"; the settings are:";
    for (const auto& [known, ignored] : config->items()) std::cerr << ' ' << known;
    std::cerr << "\n";
    return exit_usage;
  }
  (*config)[name] = value;
  auto saved = app::invoke("set_config", app::Json{{"config", *config}});
  if (!saved) {
    std::cerr << saved.error() << "\n";
    return exit_failed;
  }
  return exit_ok;
}

}  // namespace

int run_config_show() {
  auto config = current_settings();
  if (!config) return exit_failed;
  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, value] : config->items())
    rows.push_back({name, shown_value(name, value)});
  std::cout << aligned(rows);
  return exit_ok;
}

int run_config_set(const std::string& name, const std::string& value) {
  return change_setting(name, stored_value(name, value));
}

int run_config_unset(const std::string& name) { return change_setting(name, nullptr); }

}  // namespace quindle::cli
