#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "record/sync_types.h"
#include "settings/settings.h"

namespace quindle {

// When each side of the two folders last changed (whole seconds since 1970, null when unknown)
// and which side is newer; the two flags of one folder are never both true. Where this PC has
// synced a folder with this storage before, the sync record decides instead of the times: the
// side that changed since is newer, and both_changed is set, with neither flag, when both did.
struct SyncStatus {
  std::optional<std::int64_t> save_local_mtime;
  std::optional<std::int64_t> save_cloud_mtime;
  std::optional<std::int64_t> mods_local_mtime;
  std::optional<std::int64_t> mods_cloud_mtime;
  bool save_local_newer = false;
  bool save_cloud_newer = false;
  bool mods_local_newer = false;
  bool mods_cloud_newer = false;
  std::optional<std::string> save_path_used;
  std::optional<std::string> mods_path_used;
  bool save_both_changed = false;
  bool mods_both_changed = false;
  // Why the cloud side could not be read (a bucket that cannot be listed, a cloud folder that is
  // not there), so that its missing times are not taken for an empty cloud.
  std::optional<std::string> cloud_error;

  bool operator==(const SyncStatus&) const = default;
};

namespace sync {

using ListBucket = std::function<Result<record::ListedObjects>(const SyncConfig& config)>;

// The status for these settings, the bucket listed through list_bucket in Supabase mode; never
// fails: what cannot be found is null (or the whole status empty when a needed path is not set,
// with cloud_error naming what a Supabase setup begun without a cloud folder lacks). Only reads.
SyncStatus build_sync_status(const SyncConfig& config, const ListBucket& list_bucket);

}  // namespace sync
}  // namespace quindle
