#pragma once

// The fetch, upload, status and restore that every front end runs, each in the storage mode the
// settings choose.

#include <chrono>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "folders/user_lock.h"
#include "settings/settings.h"
#include "sync/status.h"
#include "sync/sync_types.h"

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

// Puts a point's content back under the user's lock, after keeping what it replaces as a
// "before restore" point: a local folder through the staged replacement (and, for a point a fetch
// kept, the sync record as it was before that fetch); a cloud copy into the cloud folder or the
// bucket. Answers "Save restored from <time>.", "Mods restored from <time>.", "Cloud save restored
// from <time>." or "Cloud mods restored from <time>.", or fails with "No such restore point" or the
// first failure.
Result<std::string> restore_point(const SyncConfig& config, std::string_view id,
                                  Progress& progress);

}  // namespace quindle::app
