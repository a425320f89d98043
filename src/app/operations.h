#pragma once

// The fetch, upload, status and restore that every front end runs, each in the storage mode the
// settings choose.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "folders/user_lock.h"
#include "record/sync_types.h"
#include "restore/restore.h"
#include "settings/settings.h"
#include "sync/status.h"

namespace quindle::app {

// A fetch or upload of the target folders under the user's lock (see sync::begin_sync), in the
// configured mode; answers what happened to each folder, or the first failure's text.
Result<SyncReport> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress,
                             std::chrono::milliseconds lock_wait = folders::user_lock_wait);
Result<SyncReport> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress,
                             std::chrono::milliseconds lock_wait = folders::user_lock_wait);

// The status in the configured mode; lease_listed, when given, is set when the bucket's listing
// showed a play session's lease.
SyncStatus sync_status(const SyncConfig& config, bool* lease_listed = nullptr);

// The folder (or "<bucket>/<object>") the settings now name for a point's folder and side; nothing
// when they name none.
std::optional<std::string> configured_place(const SyncConfig& config,
                                            const restore::RestorePoint& point);
// Whether a point belongs to the folder the settings name now.
bool is_current_point(const SyncConfig& config, const restore::RestorePoint& point);

// A restore that was not made because the point was taken from another folder than the settings
// now name: the place it would go back to, and the one they name.
struct Moved {
  std::string recorded;
  std::optional<std::string> configured;
};

struct Restored {
  std::string message;
  std::optional<Moved> moved;  // set when nothing was restored, the player to confirm first
};

// Puts a point's content back under the user's lock, after keeping what it replaces as a
// "before restore" point: a local folder through the staged replacement (and, for a point a fetch
// kept, the sync record as it was before that fetch); a cloud copy into the cloud folder or the
// bucket. A point of another folder than the settings now name goes back to where it was taken
// only with to_recorded_path; without, nothing is done and `moved` tells both places. Answers
// "Save restored from <time>." ("… to <path>." for a recorded place), "Mods …", "Cloud save …",
// "Cloud mods …", or fails with "No such restore point" or the first failure.
Result<Restored> restore_point(const SyncConfig& config, std::string_view id, bool to_recorded_path,
                               Progress& progress);

}  // namespace quindle::app
