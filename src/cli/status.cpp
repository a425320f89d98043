/*
 * Fetches the sync status once and prints it as JSON or as a table with a row per folder, followed
 * by cloud messages and the play status. The helpers turn status values, looked up by a folder
 * prefix, into cell text. Failures go to stderr and results to stdout.
 */
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "cli/actions.h"
#include "cli/play_status.h"
#include "cli/table.h"
#include "cli/time_text.h"

namespace quindle::cli {
namespace {

// A null or other non-integer value gives nullopt, so the conversion below is reached only for
// integers.
std::optional<std::int64_t> time_of(const app::Json& status, const std::string& key) {
  const auto& value = status[key];
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

// The first flag that is true decides, in this order; null or false counts as not set.
std::string newer_side(const app::Json& status, const std::string& folder) {
  if (status[folder + "_local_newer"] == true) return "local";
  if (status[folder + "_cloud_newer"] == true) return "cloud";
  if (status[folder + "_both_changed"] == true) return "both changed";
  return no_time;
}

std::string path_used(const app::Json& status, const std::string& folder) {
  const auto& path = status[folder + "_path_used"];
  return path.is_string() ? path.get<std::string>() : no_time;
}

}  // namespace

int run_status(bool json) {
  if (tell_when_no_folders_set()) return exit_failed;
  auto status = app::invoke("get_sync_status", app::Json::object());
  if (!status) {
    std::cerr << status.error().text << "\n";
    return exit_failed;
  }
  if (json) {
    // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw.
    std::cout << status->dump(-1, ' ', false, app::Json::error_handler_t::replace) << "\n";
    return exit_ok;
  }
  std::vector<std::vector<std::string>> rows = {{"Folder", "Local", "Cloud", "Newer", "Path"}};
  // The lower-case name doubles as the key prefix, so "save" reads save_local_mtime.
  for (std::string folder : {"save", "mods"}) {
    rows.push_back({folder == "save" ? "Save" : "Mods",
                    shown_time(time_of(*status, folder + "_local_mtime")),
                    shown_time(time_of(*status, folder + "_cloud_mtime")),
                    newer_side(*status, folder), path_used(*status, folder)});
  }
  std::cout << aligned(rows);
  if (const auto& error = (*status)["cloud_error"]; error.is_string())
    std::cout << "\nThe cloud could not be read: " << error.get<std::string>() << "\n";
  if (const auto& warning = (*status)["cloud_warning"]; warning.is_string())
    std::cout << "\n" << warning.get<std::string>() << "\n";
  print_play_status(*status);
  return exit_ok;
}

}  // namespace quindle::cli
