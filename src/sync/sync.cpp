/*
 * Turns the settings into a run that a fetch or upload can work in. begin_sync works out the local
 * and cloud folders, refuses protected or overlapping ones, and then takes the user's lock and
 * recovers what an interrupted run left. The steps hand their results on, so the folders and the
 * lock leave together in the SyncRun. An empty cloud path marks Supabase mode for the steps after
 * configured_folders, which skip such a path.
 */
#include "sync/sync.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "folders/paths.h"
#include "folders/swap.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "record/sync_state.h"

namespace quindle::sync {
namespace fs = std::filesystem;
// The cloud-folder flows are made of the record's pieces throughout.
using namespace record;

std::string missing_storage_text(const SyncConfig& config) {
  std::vector<std::string> missing;
  if (!config.supabase_url) missing.push_back("address");
  if (!config.supabase_key) missing.push_back("key");
  if (!config.bucket_name) missing.push_back("bucket name");
  if (missing.size() == 3) return "Cloud path is not set";
  std::string named;
  // With the key and the bucket name missing, i = 0 adds "key" bare and i = 1, the last, adds "
  // and the bucket name".
  for (std::size_t i = 0; i < missing.size(); ++i)
    named += (i == 0 ? "" : i + 1 == missing.size() ? " and the " : ", the ") + missing[i];
  return "Supabase is only half set up: the " + named + (missing.size() == 1 ? " is" : " are") +
         " not set \u2013 fill in all three, or set a cloud folder instead";
}

namespace {

// The folders a command works on in the configured mode (the cloud ones stay empty in Supabase
// mode), each required setting present.
Result<SyncFolders> configured_folders(const SyncConfig& config) {
  // Has to come first: both local settings are dereferenced right below, which is undefined when
  // one is unset.
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  SyncFolders folders{{FolderKind::save, platform::path_from_utf8(*config.save_path), {}},
                      {FolderKind::mods, platform::path_from_utf8(*config.mods_path), {}}};
  // Supabase wins when a cloud path is set as well, and that path is then left out of the folders.
  if (uses_supabase(config)) return folders;
  if (!config.cloud_path) return fail(missing_storage_text(config));
  fs::path cloud = platform::path_from_utf8(*config.cloud_path);
  folders.save.cloud = cloud / "Save";
  folders.mods.cloud = cloud / "Mods";
  return folders;
}

// A replacement deletes the destination's old tree, so no folder a command copies from or into
// may be another one, or lie inside it.
Result<void> refuse_overlaps(const SyncFolders& folders) {
  struct Named {
    const char* name;
    fs::path path;
  };
  const Named named[] = {{"the save folder", folders.save.local},
                         {"the mods folder", folders.mods.local},
                         {"the cloud Save folder", folders.save.cloud},
                         {"the cloud Mods folder", folders.mods.cloud}};
  for (size_t a = 0; a < std::size(named); ++a) {
    // Starting at a + 1 takes each pair once: four folders make six pairs, and in Supabase mode
    // just save against mods is left.
    for (size_t b = a + 1; b < std::size(named); ++b) {
      if (named[a].path.empty() || named[b].path.empty()) continue;
      auto first = platform::resolved_path(named[a].path);
      auto second = platform::resolved_path(named[b].path);
      // Asked both ways round, since either folder may be the outer one.
      if (folders::same_or_inside(first, second) || folders::same_or_inside(second, first))
        return fail("Folders overlap: " + std::string(named[a].name) + " " +
                    platform::path_text(first) + " and " + named[b].name + " " +
                    platform::path_text(second) +
                    " are the same folder or one is inside the other");
    }
  }
  return {};
}

}  // namespace

std::string cloud_folder_missing_text(const fs::path& cloud_folder) {
  return "Cloud folder " + path_text(cloud_folder) + " not found \u2013 is it mounted?";
}

bool uses_supabase(const SyncConfig& config) {
  return config.supabase_url && config.supabase_key && config.bucket_name;
}

std::vector<FolderPair> treated(const SyncFolders& folders, SyncTarget target) {
  std::vector<FolderPair> pairs;
  if (includes_save(target)) pairs.push_back(folders.save);
  if (includes_mods(target)) pairs.push_back(folders.mods);
  return pairs;
}

// Stops at the first refusal, in the order save, mods, cloud. The cloud setting is checked as the
// parent folder, not as its Save and Mods subfolders.
Result<void> refuse_protected_settings(const SyncConfig& config) {
  const std::pair<const std::optional<std::string>*, const char*> named[] = {
      {&config.save_path, "the save folder"},
      {&config.mods_path, "the mods folder"},
      {&config.cloud_path, "the cloud folder"}};
  for (const auto& [setting, what] : named)
    if (*setting && !(*setting)->empty())
      if (auto allowed = folders::refuse_protected(fs::path(**setting), what); !allowed)
        return allowed;
  return {};
}

Result<SyncRun> begin_sync(const SyncConfig& config, SyncTarget target, const Progress& progress,
                           std::chrono::milliseconds lock_wait) {
  auto folders = configured_folders(config);
  if (!folders) return fail(folders.error());
  if (auto allowed = refuse_protected_settings(config); !allowed) return fail(allowed.error());
  if (auto separate = refuse_overlaps(*folders); !separate) return fail(separate.error());
  // The checks above need no lock, so wrong settings fail at once instead of after a wait of up to
  // lock_wait. Recovery comes after it, because what another run has set aside must not be put
  // back while that run is still at work.
  auto lock = folders::lock_user_folders(lock_wait, progress);
  if (!lock) return fail(lock.error());
  // Only the target's folders are looked at: the others may be in use by the game.
  for (const auto& pair : treated(*folders, target)) {
    for (const auto* path : {&pair.local, &pair.cloud})
      if (!path->empty()) folders::recover_leftovers(*path, *lock);
  }
  // Moving the lock out keeps it held for as long as the caller keeps the run; on the failures
  // above nothing stays locked.
  return SyncRun{std::move(*folders), std::move(*lock)};
}

}  // namespace quindle::sync
