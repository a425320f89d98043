#pragma once

#include <string>

#include "common/result.h"
#include "settings/settings.h"
#include "sync/sync_types.h"

namespace quindle::supabase {

// Fetches Save.zip and Mods.zip where the bucket's copy is newer than the local folder, guarding
// the save's progress unless forced. Answers the summary line, or the first failure's text (a
// "PROGRESS_WARNING:" refusal included).
Result<std::string> supabase_pull(const SyncConfig& config, SyncTarget target, bool force);

// Packs and uploads the existing local folders, guarding the cloud save's progress unless forced.
// Answers the summary line, or the first failure's text.
Result<std::string> supabase_push(const SyncConfig& config, SyncTarget target, bool force);

}  // namespace quindle::supabase
