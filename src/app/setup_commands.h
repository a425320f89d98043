#pragma once

// The commands that set the program up on a PC: finding the game's folders, the warnings that come
// back with saved settings, and starting the window at login.

#include <optional>
#include <vector>

#include "app/arguments.h"
#include "app/commands.h"
#include "settings/settings.h"

namespace quindle::app {

// {"save": [{"path", "found_in" ("local_low" or "proton_prefix"), "library" (null for local_low),
// "steam_id", "slot_count", "latest_save" (null when no slot)}...], newest first,
//  "mods": [{"path", "found_in": "steam_library", "library", "exists"}...]}.
Result<Json> detect_folders(const Json& args, Progress& progress);

// {"enabled", "entry"}: whether the desktop starts the window at login, and the file that does it.
Result<Json> get_run_at_login(const Json& args, Progress& progress);
// Takes a required boolean `enabled`; answers as get_run_at_login afterwards.
Result<Json> set_run_at_login(const Json& args, Progress& progress);

// set_config's answer once the settings are saved: {"warnings": [<text>...]}, empty when nothing
// looks wrong (the folders, and a Supabase address without its scheme or with an API path); with
// only, the warnings about those settings alone.
Json config_saved_answer(const SyncConfig& config,
                         const std::optional<std::vector<SettingField>>& only);

// Saves `after` in place of `before` as set_config does, refusing protected folders first; what
// this PC found out about the old Supabase settings goes when they change. Answers as
// config_saved_answer with only.
Result<Json> store_config(const SyncConfig& before, const SyncConfig& after,
                          const std::optional<std::vector<SettingField>>& only);

}  // namespace quindle::app
