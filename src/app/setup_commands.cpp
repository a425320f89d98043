/*
 * Answers the setup commands by calling the detection, startup and settings code and turning what
 * comes back into JSON. Errors from those calls are passed on with their own text. Saving settings
 * is a fixed sequence in store_config: refuse, save, forget what no longer applies, then collect
 * warnings, which inform but do not undo the save.
 */
#include "app/setup_commands.h"

#include <algorithm>

#include "app/arguments.h"
#include "game/detect.h"
#include "game/settings_checks.h"
#include "platform/path_text.h"
#include "startup/startup.h"
#include "supabase/bucket_rights.h"
#include "supabase/storage_failures.h"
#include "sync/sync.h"

namespace quindle::app {
namespace {

// One test decides both found_in and library, so the two cannot disagree; any place other than a
// Proton prefix is told as local_low.
Json save_candidate_json(const game::SaveCandidate& save) {
  bool in_prefix = save.found_in == game::FoundIn::proton_prefix;
  return {{"path", platform::path_text(save.path)},
          {"found_in", in_prefix ? "proton_prefix" : "local_low"},
          {"library", in_prefix ? Json(platform::path_text(save.library)) : Json(nullptr)},
          {"steam_id", save.steam_id},
          {"slot_count", save.slot_count},
          {"latest_save", save.latest_save ? Json(*save.latest_save) : Json(nullptr)}};
}

Json mods_candidate_json(const game::ModsCandidate& mods) {
  return {{"path", platform::path_text(mods.path)},
          {"found_in", "steam_library"},
          {"library", platform::path_text(mods.library)},
          {"exists", mods.exists}};
}

Json run_at_login_json(const startup::RunAtLogin& state) {
  return {{"enabled", state.enabled}, {"entry", state.entry}};
}

}  // namespace

Result<Json> detect_folders(const Json&, Progress&) {
  auto found = game::detect_folders(game::search_places());
  // Both lists start as arrays, so finding nothing answers empty lists and not an error. The order
  // is the one detection gave.
  auto saves = Json::array();
  for (const auto& save : found.saves) saves.push_back(save_candidate_json(save));
  auto mods = Json::array();
  for (const auto& folder : found.mods) mods.push_back(mods_candidate_json(folder));
  return Json{{"save", saves}, {"mods", mods}};
}

Result<Json> get_run_at_login(const Json&, Progress&) {
  auto state = startup::get_run_at_login();
  if (!state) return fail(state.error());
  return run_at_login_json(*state);
}

Result<Json> set_run_at_login(const Json& args, Progress&) {
  auto enabled = read_flag(args, "enabled", "set_run_at_login");
  if (!enabled) return fail(enabled.error());
  // The answer is built from the state this call reports back, not from the flag that was asked
  // for. A bad argument has returned before anything is changed.
  auto state = startup::set_run_at_login(*enabled);
  if (!state) return fail(state.error());
  return run_at_login_json(*state);
}

Json config_saved_answer(const SyncConfig& config,
                         const std::optional<std::vector<SettingField>>& only) {
  auto warnings = Json::array();
  // These warnings come first and those about the address follow. The two address checks are
  // independent, so one address can bring both.
  auto warned = game::settings_warnings(config);
  // Saved as typed all the same: the address is never rewritten.
  if (config.supabase_url && !config.supabase_url->empty()) {
    if (auto schemeless = supabase::schemeless_address(*config.supabase_url))
      warned.push_back({&SyncConfig::supabase_url, *schemeless});
    if (auto pasted = supabase::api_path_in_address(*config.supabase_url))
      warned.push_back({&SyncConfig::supabase_url, *pasted});
  }
  // Without only, every warning passes; with an empty list in it, none does. Filtering by setting
  // here treats the address warnings added above like the rest.
  for (auto& warning : warned)
    if (!only || std::find(only->begin(), only->end(), warning.setting) != only->end())
      warnings.push_back(std::move(warning.text));
  return Json{{"warnings", warnings}};
}

Result<Json> store_config(const SyncConfig& before, const SyncConfig& after,
                          const std::optional<std::vector<SettingField>>& only) {
  // Refusal comes before the save, so refused settings never reach the disk. A failed save returns
  // too, before the bucket rights found for the earlier settings are dropped.
  if (auto allowed = sync::refuse_protected_settings(after); !allowed) return fail(allowed.error());
  if (auto saved = save_config(after); !saved) return fail(saved.error());
  // The rights belong to address, key and bucket together, so a change to just one, such as the
  // bucket name, drops them; changing other settings keeps them.
  if (before.supabase_url != after.supabase_url || before.supabase_key != after.supabase_key ||
      before.bucket_name != after.bucket_name)
    supabase::forget_bucket_rights();
  return config_saved_answer(after, only);
}

}  // namespace quindle::app
