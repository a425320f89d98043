/*
 * Maps command names to functions that read their JSON arguments, ask for the settings, run the
 * operation and turn its outcome into JSON. A call enters through invoke, which looks the name up
 * in one constant table and turns anything thrown below it into an error text. Fetch and upload
 * share one runner and differ only in the operation and the cancellation text they hand to it.
 * Expected failures travel as Result values, so a command ends at the first one it returns. No
 * state is kept here between calls.
 */
#include "app/commands.h"

#include <exception>
#include <string>

#include "app/arguments.h"
#include "app/connection_commands.h"
#include "app/json_records.h"
#include "app/operations.h"
#include "app/outcomes.h"
#include "app/play_session.h"
#include "app/setup_commands.h"
#include "restore/restore.h"
#include "settings/settings.h"
#include "startup/startup.h"
#include "sync/sync.h"

namespace quindle::app {
namespace {

Result<Json> get_config(const Json&, Progress&) {
  auto config = load_config();
  if (!config) return fail(config.error());
  return config_to_json(*config);
}

Result<Json> set_config(const Json& args, Progress&) {
  // Both arguments are read before anything is stored, so a call with one unreadable argument
  // changes no setting.
  auto config = read_config(args, "set_config");
  if (!config) return fail(config.error());
  // A missing list is passed on as not given, which stays distinct from an empty list.
  auto warned = read_settings(args, "warnings_for", "set_config");
  if (!warned) return fail(warned.error());
  // Settings that cannot be read are replaced whole, as before.
  return store_config(load_config().value_or(SyncConfig{}), *config, *warned);
}

Result<Json> get_sync_status(const Json&, Progress&) {
  auto config = load_config();
  if (!config) return fail(config.error());
  return status_answer(*config);
}

// Words a success only: failures leave their command through fail and do not come here.
Json sync_result(const std::string& message) {
  SyncResult result{true, message};
  return Json{{"ok", result.ok}, {"message", result.message}};
}

// Leaves out the lock wait, the fifth parameter in sync_pull's definition, to get the
// four-parameter shape that SyncOperation points to.
Result<SyncReport> pull(const SyncConfig& config, SyncTarget target, bool force,
                        Progress& progress) {
  return sync_pull(config, target, force, progress);
}

Result<SyncReport> push(const SyncConfig& config, SyncTarget target, bool force,
                        Progress& progress) {
  return sync_push(config, target, force, progress);
}

using SyncOperation = Result<SyncReport> (*)(const SyncConfig&, SyncTarget, bool, Progress&);

// Arguments are read before the settings, so a call with bad arguments touches nothing.
Result<Json> run_sync(const Json& args, std::string_view command, SyncOperation operation,
                      Progress& progress, std::string_view cancelled) {
  // A call cancelled while it waited behind another one does not start at all.
  if (progress.cancelled()) return fail(std::string(cancelled));
  auto target = read_target(args, command);
  if (!target) return fail(target.error());
  auto force = read_force(args, command);
  if (!force) return fail(force.error());
  auto config = load_config();
  if (!config) return fail(config.error());
  // A target not given means both folders and a force not given means false, so an empty argument
  // object runs the operation with both and false.
  auto report =
      operation(*config, target->value_or(SyncTarget::both), force->value_or(false), progress);
  // Tested before the general failure below, so that the player reads the command's own wording
  // while the error keeps its kind.
  if (report.failed_as(ErrorKind::cancelled))
    return fail(ErrorKind::cancelled, std::string(cancelled));
  if (!report) return fail(report.error());
  return report_to_json(*report);
}

Result<Json> do_sync_pull(const Json& args, Progress& progress) {
  return run_sync(args, "do_sync_pull", pull, progress, "Fetch cancelled.");
}

Result<Json> do_sync_push(const Json& args, Progress& progress) {
  return run_sync(args, "do_sync_push", push, progress, "Upload cancelled.");
}

std::string_view side_word(restore::PointSide side) {
  switch (side) {
    case restore::PointSide::local:
      return "local";
    case restore::PointSide::cloud_folder:
      return "cloud_folder";
    case restore::PointSide::bucket:
      return "bucket";
  }
  // Reached only by a value outside the three sides. With no default case above, a compiler can
  // warn when a new side has no word.
  return "";
}

// Writes the same nine keys for every point: unknown earnings become null, not a missing key, and
// earnings of 0 stay 0.
Json point_to_json(const restore::RestorePoint& point) {
  return {{"id", point.id},
          {"folder", folder_word(point.folder)},
          {"side", side_word(point.side)},
          {"path", point.path},
          {"when", point.when},
          {"why", point.why},
          {"file_count", point.file_count},
          {"byte_size", point.byte_size},
          {"lifetime_earnings",
           point.lifetime_earnings ? Json(*point.lifetime_earnings) : Json(nullptr)}};
}

Result<Json> list_restore_points(const Json&, Progress&) {
  auto points = restore::list_restore_points();
  if (!points) return fail(points.error());
  // Settings that cannot be read name no folder, so every point counts as another folder's.
  auto config = load_config().value_or(SyncConfig{});
  auto list = Json::array();
  for (const auto& point : *points) {
    auto json = point_to_json(point);
    // Depends on the settings as well as the point, so it is added here and not in point_to_json,
    // which sees the point alone.
    json["current"] = is_current_point(config, point);
    list.push_back(std::move(json));
  }
  return list;
}

// {"ok", "message"}; for a point of another folder than the settings name, nothing restored:
// {"ok": false, "message": "", "refusal": {"reason": "moved", "folder", "path", "configured",
// "text"}}.
Result<Json> restore_point(const Json& args, Progress& progress) {
  auto id = read_text(args, "id", "restore_point");
  if (!id) return fail(id.error());
  // Not given counts as false, so a point of another folder comes back as a refusal until the
  // caller asks for the recorded path.
  auto to_recorded = read_optional_flag(args, "to_recorded_path", "restore_point");
  if (!to_recorded) return fail(to_recorded.error());
  auto config = load_config();
  if (!config) return fail(config.error());
  // The app:: is needed: without it the name would first find this very function in the unnamed
  // namespace, which takes other arguments.
  auto restored = app::restore_point(*config, *id, to_recorded->value_or(false), progress);
  if (restored.failed_as(ErrorKind::cancelled))
    return fail(ErrorKind::cancelled, "Restore cancelled.");
  if (!restored) return fail(restored.error());
  // No moved value means the restore was carried out. Otherwise nothing was replaced and the rest
  // builds the refusal.
  if (!restored->moved) return sync_result(restored->message);
  const auto& moved = *restored->moved;
  // The moved outcome holds the two places but not which folder it was, so the point is looked up
  // again. If that lookup fails, the folder is given as "save".
  auto point = restore::find_restore_point(*id);
  return Json{{"ok", false},
              {"message", ""},
              {"refusal",
               {{"reason", "moved"},
                {"folder", point ? folder_word(point->folder) : "save"},
                {"path", moved.recorded},
                {"configured", moved.configured ? Json(*moved.configured) : Json(nullptr)},
                {"text", moved_text(moved)}}}};
}

Result<Json> get_startup_folder(const Json&, Progress&) {
  auto folder = startup::get_startup_folder();
  if (!folder) return fail(folder.error());
  return *folder;
}

Result<Json> open_startup_folder(const Json&, Progress&) {
  auto opened = startup::open_startup_folder();
  if (!opened) return fail(opened.error());
  // Success with nothing to tell is a JSON null, which is still a value and not an error.
  return nullptr;
}

struct Command {
  std::string_view name;
  Result<Json> (*run)(const Json& args, Progress& progress);
};

// A command can be called by name only once it has a row here. Names are compared exactly, letter
// case included, and the first match wins, so each name must stand once. A row's function must
// have the signature of Command::run.
constexpr Command command_table[] = {
    {"get_config", get_config},
    {"set_config", set_config},
    {"get_sync_status", get_sync_status},
    {"do_sync_pull", do_sync_pull},
    {"do_sync_push", do_sync_push},
    {"get_startup_folder", get_startup_folder},
    {"open_startup_folder", open_startup_folder},
    {"list_restore_points", list_restore_points},
    {"restore_point", restore_point},
    {"detect_folders", detect_folders},
    {"get_run_at_login", get_run_at_login},
    {"set_run_at_login", set_run_at_login},
    {"release_session", release_session},
    {"check_connection", check_connection},
    {"make_invite", make_invite},
    {"join_invite", join_invite},
};

}  // namespace

// For callers with no progress to show. It goes through the full form, so the same guard against
// exceptions applies.
Result<Json> invoke(std::string_view name, const Json& args) {
  return invoke(name, args, no_progress());
}

Result<Json> invoke(std::string_view name, const Json& args, Progress& progress) {
  // Every entry point comes through here, so a fault no body foresaw (a library throwing on a
  // user's file, memory running out) ends the one command, never the program.
  try {
    for (const auto& command : command_table)
      if (command.name == name) return command.run(args, progress);
    return fail("Command " + std::string(name) + " not found");
  } catch (const std::exception& error) {
    // Only this handler has a text to add: an exception saying "bad file" inside get_config gives
    // "Command get_config failed: bad file". The handler below takes thrown values of other types,
    // which offer none.
    return fail(std::string("Command ") + std::string(name) + " failed: " + error.what());
  } catch (...) {
    return fail("Command " + std::string(name) + " failed");
  }
}

Json progress_to_json(const ProgressStep& step) {
  // Indexed by the number of step.phase, so the words must stand in the order of its enumerators.
  // A new phase needs its word here, or the index runs past the array.
  constexpr std::string_view phases[] = {"download", "upload", "pack", "unpack", "copy"};
  // Only an unset total becomes null. A known total of 0 stays 0, so the page can tell nothing to
  // do from not known yet.
  auto optional = [](const std::optional<std::uint64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  return Json{{"phase", phases[static_cast<int>(step.phase)]},
              {"item", step.item},
              {"bytes_done", step.bytes_done},
              {"bytes_total", optional(step.bytes_total)},
              {"files_done", step.files_done},
              {"files_total", optional(step.files_total)},
              {"cancellable", step.cancellable}};
}

}  // namespace quindle::app
