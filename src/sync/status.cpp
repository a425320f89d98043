#include "sync/status.h"

#include <filesystem>
#include <functional>
#include <vector>

#include "common/side_by_side.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "record/sync_state.h"
#include "sync/sync.h"

namespace quindle {
namespace fs = std::filesystem;

namespace sync {
using namespace record;

namespace {

struct Flags {
  bool local_newer = false;
  bool cloud_newer = false;
  bool both_changed = false;
};

Flags compare(std::optional<std::int64_t> local, std::optional<std::int64_t> cloud) {
  if (local && cloud) return {*local > *cloud, *cloud > *local};
  return {local.has_value(), cloud.has_value()};
}

}  // namespace

namespace {

// A tree's time for the status: whole seconds, the fraction dropped; nothing before 1970.
std::optional<std::int64_t> whole_seconds(const folders::FileTime& time) {
  // Nanoseconds are never negative, so the seconds are already the floor.
  if (time.seconds < 0) return std::nullopt;
  return time.seconds;
}

// One folder's two sides as the status sees them; the state texts are found only when a sync
// record for this storage could vouch for the folder.
struct Sides {
  std::optional<std::int64_t> local;
  std::optional<std::int64_t> cloud;
  std::optional<std::string> local_state;
  std::optional<std::string> cloud_state;
};

// Dates a folder in one walk, fingerprinting it too when asked.
void date_side(const fs::path& folder, bool with_state, std::optional<std::int64_t>& time,
               std::optional<std::string>& state) {
  if (!platform::file_status(folder)) return;
  if (!with_state) {
    if (auto latest = folders::latest_mtime(folder)) time = whole_seconds(*latest);
    return;
  }
  auto tree = folders::tree_state(folder);
  if (!tree) return;
  time = whole_seconds(tree->latest);
  state = state_text(*tree);
}

// The record decides where both sides are there to compare with it; a missing side leaves it to
// the times, as a fetch or upload then does too.
Flags flags_of(const Sides& sides, const SyncRecord& record, FolderKind folder,
               const Storage& storage, const std::string& local_path) {
  if (sides.local_state && sides.cloud_state) {
    if (auto changed = changes_since(record, folder, storage, local_path, sides.local_state,
                                     sides.cloud_state)) {
      if (changed->local && changed->cloud) return {false, false, true};
      return {changed->local, changed->cloud, false};
    }
  }
  return compare(sides.local, sides.cloud);
}

}  // namespace

SyncStatus build_sync_status(const SyncConfig& config, const ListBucket& list_bucket) {
  bool supabase_mode = uses_supabase(config);
  if (!config.save_path || !config.mods_path || (!supabase_mode && !config.cloud_path)) {
    SyncStatus empty;
    // A Supabase setup begun but not finished is why there is no cloud side: which setting is
    // missing is said.
    bool begun = config.supabase_url || config.supabase_key || config.bucket_name;
    if (!supabase_mode && !config.cloud_path && begun)
      empty.cloud_error = missing_storage_text(config);
    return empty;
  }
  SyncStatus status;
  status.save_path_used = config.save_path;
  status.mods_path_used = config.mods_path;

  auto record = load_sync_record();
  fs::path cloud = platform::path_from_utf8(config.cloud_path.value_or(""));
  fs::path save_folder = platform::path_from_utf8(*config.save_path);
  fs::path mods_folder = platform::path_from_utf8(*config.mods_path);
  Storage save_storage = supabase_mode ? supabase_storage(*config.supabase_url, *config.bucket_name)
                                       : cloud_folder_storage(cloud / "Save");
  Storage mods_storage = supabase_mode ? supabase_storage(*config.supabase_url, *config.bucket_name)
                                       : cloud_folder_storage(cloud / "Mods");
  bool vouch_save = recorded_for(record, FolderKind::save, save_storage) != nullptr;
  bool vouch_mods = recorded_for(record, FolderKind::mods, mods_storage) != nullptr;

  // A cloud folder not made yet is one nobody uploaded to; without the folder that holds it
  // either, it is a drive that is not there.
  bool cloud_missing = !supabase_mode && !platform::file_status(cloud) &&
                       !platform::file_status(cloud.parent_path());
  // A walk waits on the disk, and a bucket's listing on the network, far more than it computes:
  // all of them at once take little longer than the longest.
  Sides save, mods;
  std::optional<Result<record::ListedObjects>> times;
  std::vector<std::function<void()>> looks = {
      [&] { date_side(save_folder, vouch_save, save.local, save.local_state); },
      [&] { date_side(mods_folder, vouch_mods, mods.local, mods.local_state); }};
  if (supabase_mode) {
    looks.emplace_back([&] { times = list_bucket(config); });
  } else if (!cloud_missing) {
    looks.emplace_back(
        [&] { date_side(cloud / "Save", vouch_save, save.cloud, save.cloud_state); });
    looks.emplace_back(
        [&] { date_side(cloud / "Mods", vouch_mods, mods.cloud, mods.cloud_state); });
  }
  auto looked = run_side_by_side(looks.size(), [&](std::size_t look) { looks[look](); });
  status.save_local_mtime = save.local;
  status.mods_local_mtime = mods.local;
  if (supabase_mode) {
    if (!times) times = looked ? fail("The bucket was not listed") : fail(looked.error());
    // A listing that fails shows no badge at all rather than a guess, and says why.
    if (!*times) {
      status.cloud_error = times->error().text;
      return status;
    }
    save.cloud = (*times)->save;
    mods.cloud = (*times)->mods;
    save.cloud_state = (*times)->save_updated_at;
    mods.cloud_state = (*times)->mods_updated_at;
  } else if (cloud_missing) {
    status.cloud_error = cloud_folder_missing_text(cloud);
    return status;
  }
  status.save_cloud_mtime = save.cloud;
  status.mods_cloud_mtime = mods.cloud;
  // A sync record that still matches both sides exactly settles the folder, whatever the times say.
  auto save_flags = flags_of(save, record, FolderKind::save, save_storage, path_text(save_folder));
  auto mods_flags = flags_of(mods, record, FolderKind::mods, mods_storage, path_text(mods_folder));
  status.save_local_newer = save_flags.local_newer;
  status.save_cloud_newer = save_flags.cloud_newer;
  status.mods_local_newer = mods_flags.local_newer;
  status.mods_cloud_newer = mods_flags.cloud_newer;
  status.save_both_changed = save_flags.both_changed;
  status.mods_both_changed = mods_flags.both_changed;
  return status;
}

}  // namespace sync
}  // namespace quindle
