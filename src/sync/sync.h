#pragma once

// The sync room: the one fetch and one upload over a storage side (flow.h, storage_side.h), a
// command's setup (this header) and the status of both modes (status.h). Uses the rooms below:
// record (what both modes share), restore, game, archive, folders, settings, platform, common.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/folder_kind.h"
#include "common/progress.h"
#include "common/result.h"
#include "folders/tree.h"
#include "folders/user_lock.h"
#include "record/sync_types.h"
#include "restore/restore.h"
#include "settings/settings.h"

namespace quindle::sync {

// Supabase mode applies when supabase_url, supabase_key and bucket_name are all set (an empty text
// counts as set); otherwise cloud-folder mode.
bool uses_supabase(const SyncConfig& config);

// `Cloud folder <path> not found – is it mounted?`: a drive that is not mounted looks like an
// empty cloud folder, which must never read as nothing new.
std::string cloud_folder_missing_text(const std::filesystem::path& cloud_folder);

// Without a cloud folder, the Supabase settings a player began to fill in, named as those are what
// they meant to use: "Supabase is only half set up: the key is not set – fill in all three, or set
// a cloud folder instead"; "Cloud path is not set" when none of the three is set.
std::string missing_storage_text(const SyncConfig& config);

// One folder a command treats: the user's local folder and, in cloud-folder mode, its copy in the
// cloud folder (empty in Supabase mode).
struct FolderPair {
  FolderKind folder = FolderKind::save;
  std::filesystem::path local;
  std::filesystem::path cloud;
};

struct SyncFolders {
  FolderPair save;
  FolderPair mods;
};

// The folders of the target, save first.
std::vector<FolderPair> treated(const SyncFolders& folders, SyncTarget target);

// A fetch or upload under way: its folders, and the user's lock, held until it ends.
struct SyncRun {
  SyncFolders folders;
  folders::UserLock lock;
};

// Refuses settings whose save, mods or cloud folder Quindle must never replace (see
// folders::refuse_protected); unset and empty ones are not looked at.
Result<void> refuse_protected_settings(const SyncConfig& config);

// Checks the settings of the configured mode ("Save path is not set", "Mods path is not set",
// "Cloud path is not set"), refuses protected folders and folders that are the same or one inside
// another ("Folders overlap: …") before anything is touched; then takes the user's lock, waiting up
// to lock_wait before failing with "Another fetch or upload is running" (cancelled_error when
// progress asks to stop meanwhile), and puts back what an interrupted run left set aside beside the
// target's folders.
Result<SyncRun> begin_sync(const SyncConfig& config, SyncTarget target, const Progress& progress,
                           std::chrono::milliseconds lock_wait = folders::user_lock_wait);

}  // namespace quindle::sync
