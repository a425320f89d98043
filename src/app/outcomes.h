#pragma once

// A fetch or upload's report as the player reads it and as the page and quindle-cli receive it.

#include <string>

#include "app/commands.h"
#include "app/operations.h"
#include "sync/sync_types.h"

namespace quindle::app {

// The answer's line: what happened to each folder, save before mods, or the fixed sentence for
// nothing done; with a refusal, only what was done before it (empty when nothing was).
std::string report_message(const SyncReport& report);

// What the player is asked when a folder was refused: the progress guard's warning, or both
// sides of a folder that changed on both.
std::string refusal_text(const Refusal& refusal);

// What the player is asked before a point goes back to a folder the settings no longer name.
std::string moved_text(const Moved& moved);

// {"ok", "message", "folders": [{"folder", "outcome", "restore_point"}], "refusal"}: ok is false
// exactly when a refusal ended the run, refusal then {"folder", "direction", "reason", "local",
// "cloud", "text"}, each side {"time", "lifetime_earnings", "day", "written_by"}, text what the
// player is asked.
Json report_to_json(const SyncReport& report);

}  // namespace quindle::app
