#pragma once

#include <string>

#include "common/progress.h"
#include "common/result.h"
#include "folders/user_lock.h"
#include "settings/settings.h"
#include "sync/sync_types.h"

namespace quindle::supabase {

// Fetches Save.zip and Mods.zip where the bucket's copy is newer than the local folder, guarding
// the save's progress unless forced, and reporting each step to progress. Answers the summary
// line, or the first failure's text (a "PROGRESS_WARNING:" refusal included; cancelled_error when
// progress asked to stop, the folder being fetched then left as it was).
Result<std::string> supabase_pull(const SyncConfig& config, SyncTarget target, bool force,
                                  Progress& progress = no_progress());

// Packs and uploads the existing local folders, guarding the cloud save's progress unless forced,
// and reporting each step to progress. Answers the summary line, or the first failure's text
// (cancelled_error when progress asked to stop before an object's body was sent whole).
Result<std::string> supabase_push(const SyncConfig& config, SyncTarget target, bool force,
                                  Progress& progress = no_progress());

// Removes the archive files an interrupted fetch or upload left in the user's data folder. Only
// runs that hold the user's lock make such files, so the lock held here guarantees none is in use.
// Never fails.
void remove_leftover_transfers(const folders::UserLock& held);

}  // namespace quindle::supabase
