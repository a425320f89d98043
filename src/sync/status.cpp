#include "sync/status.h"

#include <filesystem>

#include "folders/tree.h"
#include "platform/platform.h"
#include "supabase/storage_client.h"
#include "sync/sync.h"

namespace quindle {
namespace fs = std::filesystem;

namespace sync {
namespace {

struct Flags {
  bool local_newer = false;
  bool cloud_newer = false;
};

Flags compare(std::optional<std::int64_t> local, std::optional<std::int64_t> cloud) {
  if (local && cloud) return {*local > *cloud, *cloud > *local};
  return {local.has_value(), cloud.has_value()};
}

}  // namespace

SyncStatus build_sync_status(const SyncConfig& config) {
  bool supabase_mode = uses_supabase(config);
  if (!config.save_path || !config.mods_path || (!supabase_mode && !config.cloud_path)) return {};
  SyncStatus status;
  status.save_path_used = config.save_path;
  status.mods_path_used = config.mods_path;
  status.save_local_mtime = folders::folder_time(*config.save_path);
  status.mods_local_mtime = folders::folder_time(*config.mods_path);
  if (supabase_mode) {
    auto times =
        supabase::list_cloud_times(*config.supabase_url, *config.supabase_key, *config.bucket_name);
    // A listing that fails shows no badge at all rather than a guess.
    if (!times) return status;
    status.save_cloud_mtime = times->save;
    status.mods_cloud_mtime = times->mods;
  } else {
    fs::path cloud = *config.cloud_path;
    status.save_cloud_mtime = folders::folder_time(cloud / "Save");
    status.mods_cloud_mtime = folders::folder_time(cloud / "Mods");
  }
  auto save = compare(status.save_local_mtime, status.save_cloud_mtime);
  auto mods = compare(status.mods_local_mtime, status.mods_cloud_mtime);
  status.save_local_newer = save.local_newer;
  status.save_cloud_newer = save.cloud_newer;
  status.mods_local_newer = mods.local_newer;
  status.mods_cloud_newer = mods.cloud_newer;
  return status;
}

}  // namespace sync
}  // namespace quindle
