#pragma once

#include <string>

#include "common/progress.h"
#include "common/result.h"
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

}  // namespace quindle::supabase
