#pragma once

// The progress guard: before a save replaces another in Supabase mode, the game's lifetime
// earnings on both sides are compared, and the operation is refused when the side about to be
// overwritten is ahead.

#include <optional>
#include <string_view>

#include "game/save_progress.h"
#include "platform/platform.h"
#include "sync/sync_types.h"

namespace quindle::supabase {

// The cloud save's progress as its archive tells it, read the way read_save_progress reads a
// folder (only the central directory and the Money.json and Time.json entries are read); nothing
// known of an archive that cannot be read.
game::SaveProgress archive_progress(std::string_view archive);
game::SaveProgress archive_progress(const platform::TempFile& archive);

// True when both earnings are known and the side the direction overwrites has strictly more: the
// local save on a fetch, the cloud save on an upload. Anything unknown lets the operation go on.
bool guard_refuses(Direction direction, std::optional<double> local, std::optional<double> cloud);

}  // namespace quindle::supabase
