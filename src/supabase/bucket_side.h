#pragma once

// The supabase room: the Storage REST client, and the bucket's side of a fetch or upload, where
// each folder travels as one archive object (Save.zip, Mods.zip) and the play session's lease is
// an object beside them. Uses sync's storage-side interface and the rooms below it; never
// cloud_folder, the cloud folder beside it.

#include <memory>

#include "folders/user_lock.h"
#include "record/sync_types.h"
#include "settings/settings.h"
#include "sync/storage_side.h"

namespace quindle::supabase {

// The side of the bucket the settings name (supabase_url, supabase_key, bucket_name); lives for one
// command.
std::unique_ptr<sync::StorageSide> bucket_side(const SyncConfig& config);

// The bucket's side of both folders for the status; lease_listed, when given, is set when the
// listing shows a play session's lease.
Result<record::ListedObjects> list_objects(const SyncConfig& config, bool* lease_listed = nullptr);

// Removes the archive files an interrupted fetch or upload left in the user's data folder. Only
// runs that hold the user's lock make such files, so the lock held here guarantees none is in use.
// Never fails.
void remove_leftover_transfers(const folders::UserLock& held);

}  // namespace quindle::supabase
