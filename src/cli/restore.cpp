/*
 * Lists the restore points as a table or puts one back, depending on whether an id was given. Both
 * go through app::invoke; the table or closing message goes to standard output, errors and
 * refusals to standard error.
 */
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "cli/actions.h"
#include "cli/progress_line.h"
#include "cli/table.h"
#include "cli/time_text.h"
#include "platform/terminal.h"

namespace quindle::cli {
namespace {

std::string text_of(const app::Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string what_of(const app::Json& point) {
  auto folder = text_of(point["folder"]) == "mods" ? std::string("mods") : std::string("save");
  // Anything but "mods" is called save, and anything but the local side gets the prefix, as in
  // "cloud mods".
  return text_of(point["side"]) == "local" ? folder : "cloud " + folder;
}

int list_points() {
  auto points = app::invoke("list_restore_points", app::Json::object());
  if (!points) {
    std::cerr << points.error().text << "\n";
    return exit_failed;
  }
  if (points->empty()) {
    std::cout << "No restore points yet.\n";
    return exit_ok;
  }
  std::vector<std::vector<std::string>> rows = {
      {"Id", "Folder", "Kept", "Why", "Earnings", "Path"}};
  // Each point is const, so [] cannot add a key: those read here have to be present, if only as
  // null.
  for (const auto& point : *points) {
    auto when = point["when"];
    auto earnings = point["lifetime_earnings"];
    auto path = text_of(point["path"]);
    // Only a JSON true counts as current; null gets the note as well.
    if (point["current"] != true) path += " (not the folder set now)";
    rows.push_back({text_of(point["id"]), what_of(point),
                    shown_time(when.is_number_integer() ? std::optional(when.get<std::int64_t>())
                                                        : std::nullopt),
                    text_of(point["why"]),
                    earnings.is_number() ? std::to_string(std::llround(earnings.get<double>()))
                                         : std::string(no_time),
                    path});
  }
  std::cout << aligned(rows);
  return exit_ok;
}

}  // namespace

int run_restore(const std::optional<std::string>& id, bool to_recorded_path) {
  if (!id) return list_points();
  app::Json args = {{"id", *id}};
  if (to_recorded_path) args["to_recorded_path"] = true;
  Result<app::Json> answer;
  {
    // The line lives only in this block, so its destructor has erased it before anything below
    // prints. Without a terminal there is no line, which keeps redraws out of a redirected log.
    std::unique_ptr<ProgressLine> line;
    if (platform::stderr_is_terminal()) line = std::make_unique<ProgressLine>();
    answer = app::invoke("restore_point", args, line ? *line : no_progress());
  }
  if (!answer) {
    std::cerr << answer.error().text << "\n";
    return exit_failed;
  }
  // A refusal comes inside a successful answer, so it has to be looked for before the message is
  // printed.
  if (auto refusal = answer->find("refusal"); refusal != answer->end() && refusal->is_object()) {
    std::cerr << text_of((*refusal)["text"]) << "\n\nNothing was changed; run \"quindle-cli "
              << "restore " << *id << " --to-recorded-path\" to restore it there.\n";
    return exit_refused;
  }
  std::cout << text_of((*answer)["message"]) << "\n";
  return exit_ok;
}

}  // namespace quindle::cli
