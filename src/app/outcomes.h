#pragma once

// A fetch or upload's report as the player reads it and as the page and quindle-cli receive it.

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/operations.h"
#include "record/sync_types.h"

namespace quindle::app {

// Shown for a time that is unknown, as on the page.
constexpr auto no_time = "\u2013";

// Seconds since 1970 as the page shows them: "DD-MM-YYYY HH:MM" in local time, or no_time.
std::string shown_time(std::optional<std::int64_t> seconds);

// The answer's line: what happened to each folder, save before mods, or the fixed sentence for
// nothing done; with a refusal, only what was done before it (empty when nothing was).
std::string report_message(const SyncReport& report);

// What the player is asked when a folder was refused: the progress guard's warning, both sides
// of a folder that changed on both, or who is playing right now.
std::string refusal_text(const Refusal& refusal);

// What the player is asked before a point goes back to a folder the settings no longer name.
std::string moved_text(const Moved& moved);

// "<player> is playing right now – the cloud save may not hold that session's progress yet.", the
// line a fetch adds while another PC's player is in a game.
std::string session_warning(const PlaySession& session);

// {"player", "since", "renewed", "live", "this_pc"}, or null.
Json session_to_json(const std::optional<PlaySession>& session);

// {"ok", "message", "folders": [{"folder", "outcome", "restore_point"}], "refusal", "stopped",
// "session"}: ok is false exactly when a refusal or a stop ended the run, refusal then {"folder",
// "direction", "reason", "local", "cloud", "text"}, each side {"time", "lifetime_earnings", "day",
// "written_by"}, text what the player is asked; stopped {"folder", "cancelled", "error", "hint"};
// session another PC's play session that was live while the command ran, or null.
Json report_to_json(const SyncReport& report);

}  // namespace quindle::app
