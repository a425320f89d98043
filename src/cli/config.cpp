/*
 * Implements the config subcommands that show, set, unset and detect settings, plus the hint
 * printed when no folder is set. Settings are read and written through app::invoke: a change loads
 * the whole settings object, edits a copy and sends all of it back through save_settings.
 * Detection asks for found folders first and touches the settings only when told to apply. Results
 * go to standard output, errors and warnings to standard error, and the run functions answer an
 * exit status.
 */
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "cli/actions.h"
#include "cli/table.h"
#include "cli/time_text.h"
#include "platform/path_text.h"
#include "settings/settings.h"

namespace quindle::cli {
namespace {

constexpr auto key_setting = "supabase_key";

// The settings as the window loads them; an error is reported here.
std::optional<app::Json> current_settings() {
  auto config = app::invoke("get_config", app::Json::object());
  if (!config) {
    std::cerr << config.error().text << "\n";
    return std::nullopt;
  }
  return *config;
}

// Null is tested before the name, so a key that was unset reads "(not set)" while one with a value
// is masked. Strings are taken as they are because dump() would add JSON quotes; other values,
// such as true, print as their JSON text.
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
  // An empty path stays empty instead of being made absolute, so it still counts as unset in
  // tell_when_no_folders_set.
  if (path.empty()) return path;
  return platform::path_text(platform::absolute_path(platform::path_from_utf8(path)));
}

// Warns only about the settings changed, not again about others saved before.
int save_settings(const app::Json& config, const std::vector<std::string>& changed) {
  auto saved = app::invoke("set_config", app::Json{{"config", config}, {"warnings_for", changed}});
  if (!saved) {
    std::cerr << saved.error().text << "\n";
    return exit_failed;
  }
  // Saved all the same; the player is told what looks wrong.
  for (const auto& warning : (*saved)["warnings"]) std::cerr << warning.get<std::string>() << "\n";
  return exit_ok;
}

int change_setting(const std::string& name, const app::Json& value) {
  auto config = current_settings();
  if (!config) return exit_failed;
  // Must come before the assignment below: operator[] on a JSON object adds a missing name, so a
  // mistyped setting would be sent on to be saved.
  if (!config->contains(name)) {
    std::cerr << "unknown setting \"" << name << "\"; the settings are:";
    for (const auto& [known, ignored] : config->items()) std::cerr << ' ' << known;
    std::cerr << "\n";
    return exit_usage;
  }
  (*config)[name] = value;
  return save_settings(*config, {name});
}

// Only a count of 1 keeps the singular: 0 gives "0 save slots", 1 gives "1 save slot".
std::string plural(std::size_t count, const std::string& one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// Where a found folder is and what it holds, as one line below its path.
std::string found_where(const app::Json& found) {
  std::string where;
  if (found["found_in"] == "local_low") {
    where = "in the LocalLow folder";
  } else {
    where = found["found_in"] == "proton_prefix" ? "in the Proton prefix of Steam library "
                                                 : "in Steam library ";
    where += found["library"].get<std::string>();
  }
  // A found folder with a steam_id must also carry slot_count; latest_save may be something other
  // than an integer, and then no time is shown.
  if (found.contains("steam_id")) {
    where += "; Steam ID " + found["steam_id"].get<std::string>() + ", " +
             plural(found["slot_count"].get<std::size_t>(), "save slot");
    if (found["latest_save"].is_number_integer())
      where += ", last saved " + shown_time(found["latest_save"].get<std::int64_t>());
  }
  // A missing "exists" says nothing about the folder; only an explicit false adds the note.
  if (found.contains("exists") && found["exists"] == false) where += "; not made yet";
  return where;
}

void print_found(const std::string& heading, const app::Json& list) {
  std::cout << heading << (list.empty() ? ": none\n" : ":\n");
  for (const auto& found : list)
    std::cout << "  " << found["path"].get<std::string>() << "\n    " << found_where(found) << "\n";
}

}  // namespace

int run_config_detect(bool apply) {
  auto found = app::invoke("detect_folders", app::Json::object());
  if (!found) {
    std::cerr << found.error().text << "\n";
    return exit_failed;
  }
  const auto& saves = (*found)["save"];
  const auto& mods = (*found)["mods"];
  print_found("Save folders (newest first)", saves);
  print_found("Mods folders", mods);
  // Without apply, finding nothing is still a success; with it, having nothing to set is a
  // failure.
  if (!apply) return exit_ok;
  if (saves.empty() && mods.empty()) {
    std::cerr << "Nothing found to set\n";
    return exit_failed;
  }
  auto config = current_settings();
  if (!config) return exit_failed;
  std::vector<std::string> changed;
  for (auto [name, list] : {std::pair{"save_path", &saves}, {"mods_path", &mods}}) {
    // front() needs a non-empty list, and a kind of folder that was not found keeps its present
    // setting.
    if (list->empty()) continue;
    (*config)[name] = list->front()["path"];
    changed.push_back(name);
    std::cout << "Set " << name << " to " << list->front()["path"].get<std::string>() << "\n";
  }
  // One save covers both folders, with warnings asked for only those actually replaced.
  return save_settings(*config, changed);
}

bool tell_when_no_folders_set() {
  auto config = app::invoke("get_config", app::Json::object());
  // A settings file that cannot be read is for the command itself to report.
  if (!config) return false;
  // One non-empty folder is enough to stay silent; null and "" both count as unset.
  for (auto name : {"save_path", "mods_path"})
    if ((*config)[name].is_string() && !(*config)[name].get<std::string>().empty()) return false;
  std::cerr << "No folders set \u2013 run `quindle-cli config detect`\n";
  return true;
}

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

// The nullptr becomes JSON null, which shown_value prints as "(not set)"; an unknown name is
// refused just as when setting a value.
int run_config_unset(const std::string& name) { return change_setting(name, nullptr); }

}  // namespace quindle::cli
