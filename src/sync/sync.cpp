#include "sync/sync.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "folders/name_rules.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "folders/user_lock.h"
#include "game/save_fix_up.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "supabase/supabase_sync.h"
#include "sync/sync_state.h"

namespace quindle::sync {
namespace fs = std::filesystem;

namespace {

// One folder a command treats: the user's local folder and its copy in the cloud folder.
struct Pair {
  fs::path local;
  fs::path cloud;
  bool is_save;
};

struct CloudFolders {
  Pair save;
  Pair mods;
};

bool path_exists(const fs::path& path) { return platform::file_status(path).has_value(); }

// The folders a command works on in the configured mode (the cloud ones stay empty in Supabase
// mode), each required setting present.
Result<CloudFolders> configured_folders(const SyncConfig& config) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  CloudFolders folders{{platform::path_from_utf8(*config.save_path), {}, true},
                       {platform::path_from_utf8(*config.mods_path), {}, false}};
  if (uses_supabase(config)) return folders;
  if (!config.cloud_path) return fail("Cloud path is not set");
  fs::path cloud = platform::path_from_utf8(*config.cloud_path);
  folders.save.cloud = cloud / "Save";
  folders.mods.cloud = cloud / "Mods";
  return folders;
}

fs::path resolved(const fs::path& path) { return platform::resolved_path(path); }

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  return folders::same_or_inside(inner, outer);
}

// A replacement deletes the destination's old tree, so no folder a command copies from or into
// may be another one, or lie inside it.
Result<void> refuse_overlaps(const CloudFolders& folders) {
  struct Named {
    const char* name;
    fs::path path;
  };
  const Named named[] = {{"the save folder", folders.save.local},
                         {"the mods folder", folders.mods.local},
                         {"the cloud Save folder", folders.save.cloud},
                         {"the cloud Mods folder", folders.mods.cloud}};
  for (size_t a = 0; a < std::size(named); ++a) {
    for (size_t b = a + 1; b < std::size(named); ++b) {
      if (named[a].path.empty() || named[b].path.empty()) continue;
      auto first = resolved(named[a].path);
      auto second = resolved(named[b].path);
      if (same_or_inside(first, second) || same_or_inside(second, first))
        return fail("Folders overlap: " + std::string(named[a].name) + " " +
                    platform::path_text(first) + " and " + named[b].name + " " +
                    platform::path_text(second) +
                    " are the same folder or one is inside the other");
    }
  }
  return {};
}

std::vector<Pair> treated(const CloudFolders& folders, SyncTarget target) {
  std::vector<Pair> pairs;
  if (includes_save(target)) pairs.push_back(folders.save);
  if (includes_mods(target)) pairs.push_back(folders.mods);
  return pairs;
}

Result<CloudFolders> checked_folders(const SyncConfig& config) {
  auto folders = configured_folders(config);
  if (!folders) return folders;
  if (auto separate = refuse_overlaps(*folders); !separate) return fail(separate.error());
  return folders;
}

Folder folder_of(const Pair& pair) { return pair.is_save ? Folder::save : Folder::mods; }

FolderRecord entry_for(const Pair& pair, const folders::TreeState& local,
                       const folders::TreeState& cloud) {
  return {cloud_folder_storage(pair.cloud), path_text(pair.local), state_text(local),
          state_text(cloud)};
}

// The record of a pair just made alike by a copy from source, whose state was taken before the
// copy; nothing when the copy cannot be read. The source is not walked again: had it changed
// during the copy, its state now differs from the one recorded, so the pair is not taken as
// alike, just as without a record.
std::optional<FolderRecord> entry_after_copy(const Pair& pair,
                                             const folders::TreeState& source_before,
                                             const fs::path& source) {
  bool from_cloud = source == pair.cloud;
  auto copy = folders::tree_state_side_by_side(from_cloud ? pair.local : pair.cloud);
  if (!copy) return std::nullopt;
  return from_cloud ? entry_for(pair, *copy, source_before) : entry_for(pair, source_before, *copy);
}

// Runs a fetch or upload under the user's lock, once what an interrupted run left set aside in
// the folders of its target has been put back (other folders are not looked at) and its archive
// files removed. A stop asked for
// while it waits for the lock ends the wait.
template <class Run>
Result<std::string> locked(const SyncConfig& config, SyncTarget target,
                           std::chrono::milliseconds lock_wait, const Progress& progress, Run run) {
  auto checked = checked_folders(config);
  if (!checked) return fail(checked.error());
  auto lock = folders::lock_user_folders(lock_wait, progress);
  if (!lock) return fail(lock.error());
  for (const auto& pair : treated(*checked, target)) {
    for (const auto* path : {&pair.local, &pair.cloud})
      if (!path->empty()) folders::recover_leftovers(*path, *lock);
  }
  supabase::remove_leftover_transfers(*lock);
  return run(*checked);
}

Result<std::string> cloud_pull(const CloudFolders& folders, SyncTarget target, Progress& progress) {
  std::vector<std::string> messages;
  auto record = load_sync_record();
  for (const auto& pair : treated(folders, target)) {
    if (!path_exists(pair.cloud)) continue;
    auto [cloud_state, local_dated] = folders::tree_states(pair.cloud, pair.local);
    if (!cloud_state) return fail(cloud_state.error());
    // A local folder that is missing or cannot be dated is older than any cloud copy.
    folders::FileTime local_time{};
    std::optional<folders::TreeState> local_state;
    if (local_dated) local_state = *local_dated;
    if (local_state) local_time = local_state->latest;
    if (local_state &&
        in_step(record, folder_of(pair), entry_for(pair, *local_state, *cloud_state)))
      continue;
    if (!(cloud_state->latest > local_time)) continue;
    // The fix-up is made on the copy before it takes the save folder's place, so a fetched save
    // is never seen without it.
    if (progress.cancelled()) return fail(cancelled_error);
    if (auto storable = folders::check_tree_storable(pair.cloud); !storable)
      return fail(storable.error());
    folders::FinishCopy finish;
    if (pair.is_save) finish = game::fix_up_save;
    if (auto kept = restore::keep_before_replacing(
            pair.is_save ? restore::FolderKind::save : restore::FolderKind::mods, pair.local,
            restore::before_cloud_fetch);
        !kept)
      return fail(kept.error());
    if (auto replaced = folders::replace_with_copy(pair.cloud, pair.local, finish, progress);
        !replaced)
      return fail(replaced.error());
    note_folder(folder_of(pair), entry_after_copy(pair, *cloud_state, pair.cloud));
    messages.push_back(pair.is_save ? "Save fetched from cloud." : "Mods fetched from cloud.");
  }
  return join_messages(messages, nothing_to_fetch);
}

Result<std::string> cloud_push(const CloudFolders& folders, SyncTarget target, Progress& progress) {
  for (const auto* cloud : {&folders.save.cloud, &folders.mods.cloud}) {
    std::error_code error;
    fs::create_directories(*cloud, error);
    if (error) return fail(platform::error_text(error));
  }
  std::vector<std::string> messages;
  for (const auto& pair : treated(folders, target)) {
    if (!path_exists(pair.local)) continue;
    if (progress.cancelled()) return fail(cancelled_error);
    auto local_before = folders::tree_state(pair.local);
    if (auto replaced = folders::replace_with_copy(pair.local, pair.cloud, {}, progress); !replaced)
      return fail(replaced.error());
    note_folder(folder_of(pair),
                local_before ? entry_after_copy(pair, *local_before, pair.local) : std::nullopt);
    messages.push_back(pair.is_save ? "Save uploaded to cloud." : "Mods uploaded to cloud.");
  }
  return join_messages(messages, nothing_to_upload);
}

}  // namespace

bool uses_supabase(const SyncConfig& config) {
  return config.supabase_url && config.supabase_key && config.bucket_name;
}

Result<std::string> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                              std::chrono::milliseconds lock_wait, Progress& progress) {
  return locked(config, target, lock_wait, progress, [&](const CloudFolders& folders) {
    // Only the Supabase flow's progress guard heeds force.
    if (uses_supabase(config)) return supabase::supabase_pull(config, target, force, progress);
    return cloud_pull(folders, target, progress);
  });
}

Result<std::string> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                              std::chrono::milliseconds lock_wait, Progress& progress) {
  return locked(config, target, lock_wait, progress, [&](const CloudFolders& folders) {
    if (uses_supabase(config)) return supabase::supabase_push(config, target, force, progress);
    return cloud_push(folders, target, progress);
  });
}

Result<std::string> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                              Progress& progress) {
  return sync_pull(config, target, force, folders::user_lock_wait, progress);
}

Result<std::string> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                              Progress& progress) {
  return sync_push(config, target, force, folders::user_lock_wait, progress);
}

}  // namespace quindle::sync
