#pragma once

// The supabase room: the Storage REST client and the Supabase mode's fetch, upload, listing and
// lease. Uses record and the rooms below it; never sync, the cloud-folder mode beside it.

#include "common/progress.h"
#include "common/result.h"
#include "folders/user_lock.h"
#include "record/sync_types.h"
#include "settings/settings.h"

namespace quindle::supabase {

// Fetches Save.zip and Mods.zip where the decision (record/decision.h) takes the bucket's copy,
// guarding the save's progress unless forced, keeping each folder as a restore point before it is
// replaced, and reporting each step to progress. Answers what happened to each folder (a refusal
// ends the run at its folder), or the first failure's text (cancelled_error when progress asked to
// stop, the folder being fetched then left as it was). A folder is replaced only while the object
// and the folder are still as the decision found them.
Result<SyncReport> supabase_pull(const SyncConfig& config, SyncTarget target, bool force,
                                 Progress& progress = no_progress());

// Packs and uploads the local folders the decision sends, guarding the cloud save's progress
// unless forced and keeping a cloud copy that holds what this PC has not seen as a restore point
// first. Answers like supabase_pull (cancelled_error when progress asked to stop before an
// object's body was sent whole).
Result<SyncReport> supabase_push(const SyncConfig& config, SyncTarget target, bool force,
                                 Progress& progress = no_progress());

// The bucket's side of both folders for the status; lease_listed, when given, is set when the
// listing shows a play session's lease.
Result<record::ListedObjects> list_objects(const SyncConfig& config, bool* lease_listed = nullptr);

// Removes the archive files an interrupted fetch or upload left in the user's data folder. Only
// runs that hold the user's lock make such files, so the lock held here guarantees none is in use.
// Never fails.
void remove_leftover_transfers(const folders::UserLock& held);

}  // namespace quindle::supabase
