#pragma once

#include <chrono>
#include <string>

#include "common/result.h"
#include "settings/settings.h"
#include "sync/sync_types.h"

namespace quindle::sync {

// Supabase mode applies when supabase_url, supabase_key and bucket_name are all set (an empty text
// counts as set); otherwise cloud-folder mode.
bool uses_supabase(const SyncConfig& config);

// Fetches the target folders when the stored copy is newer; answers the message line for the page
// or the first failure's text. Holds the user's lock throughout, waiting for it up to lock_wait
// (30 s without one) before failing with "Another fetch or upload is running". Folders that are
// the same or one inside another are refused ("Folders overlap: …") before anything is touched.
Result<std::string> sync_pull(const SyncConfig& config, SyncTarget target, bool force);
Result<std::string> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                              std::chrono::milliseconds lock_wait);
// Uploads the target folders, replacing the stored copies; answers the message line or the first
// failure's text. Locks and refuses as sync_pull does.
Result<std::string> sync_push(const SyncConfig& config, SyncTarget target, bool force);
Result<std::string> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                              std::chrono::milliseconds lock_wait);

}  // namespace quindle::sync
