#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace quindle {

// When each side of the two folders last changed (whole seconds since 1970, null when unknown)
// and which side is newer; the two flags of one folder are never both true.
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

  bool operator==(const SyncStatus&) const = default;
};

namespace sync {

// The status for these settings; never fails: what cannot be found is null (or the whole status
// empty when a needed path is not set). Only reads.
SyncStatus build_sync_status(const SyncConfig& config);

}  // namespace sync
}  // namespace quindle
