#pragma once

// A fetch or upload's setup, shared by both storage modes, and the cloud-folder mode's flows.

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
#include "game/save_progress.h"
#include "restore/restore.h"
#include "settings/settings.h"
#include "sync/sync_state.h"
#include "sync/sync_types.h"

namespace quindle::sync {

// Supabase mode applies when supabase_url, supabase_key and bucket_name are all set (an empty text
// counts as set); otherwise cloud-folder mode.
bool uses_supabase(const SyncConfig& config);

// `Cloud folder <path> not found – is it mounted?`: a drive that is not mounted looks like an
// empty cloud folder, which must never read as nothing new.
std::string cloud_folder_missing_text(const std::filesystem::path& cloud_folder);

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

// Cloud-folder mode: fetches the target folders the decision takes (sync/decision.h), each kept
// first as a restore point, and reports what happened to each; a refusal ends the run at its
// folder. A folder is replaced only while the cloud copy and the local folder are still as the
// decision found them ("The cloud copy changed while it was fetched – try again", "The save folder
// changed while it was fetched – close the game and try again"). Reports steps to progress; when
// it asks to stop, the folder being replaced is left as it was and the answer is cancelled_error.
Result<SyncReport> cloud_pull(const SyncFolders& folders, SyncTarget target, bool force,
                              Progress& progress = no_progress());
// Uploads likewise, a cloud copy that holds what this PC has not seen kept first as a restore
// point.
Result<SyncReport> cloud_push(const SyncFolders& folders, SyncTarget target, bool force,
                              Progress& progress = no_progress());

// ---- what both modes' flows share ----

// One folder's local side as measured once per command: whether it is there, its state (nothing
// when it is missing or cannot be walked) and, for a save, once read, what the game's files say
// of its progress.
struct LocalSide {
  bool present = false;
  std::optional<folders::TreeState> state;
  std::optional<game::SaveProgress> progress;
};
// Reads a save's progress the first time it is needed; a mods folder has none.
const game::SaveProgress& progress_of(LocalSide& local, FolderKind folder,
                                      const std::filesystem::path& path);

// "The save folder changed while it was fetched – close the game and try again" and its kin.
std::string local_changed_text(FolderKind folder, Direction direction);
// "The cloud copy changed while it was fetched – try again" and its kin.
std::string cloud_changed_text(Direction direction);

// Fails with local_changed_text unless the folder is still as measured.
Result<void> check_local_unchanged(FolderKind folder, const std::filesystem::path& path,
                                   const std::optional<folders::TreeState>& measured,
                                   Direction direction);

// What a replacement keeps of what it replaces: a restore point made of the old tree right after
// the swap (the swap is taken back when the point cannot be kept); its id lands in `kept`.
folders::AfterSwap keep_replaced(FolderKind folder, restore::PointSide side,
                                 const std::filesystem::path& origin, std::string why,
                                 std::optional<double> lifetime_earnings, std::string undo,
                                 std::optional<std::string>& kept);

// keep_replaced for a fetch: the local folder with the save's earnings and what undoing the fetch
// needs to put the sync record back.
folders::AfterSwap keep_before_fetch(FolderKind folder, const std::filesystem::path& path,
                                     LocalSide& local, std::string_view why,
                                     const SyncRecord& record, const Storage& storage,
                                     std::optional<std::string>& kept);

// How a copy over a folder that becomes a restore point takes the old tree's files.
folders::CopyOptions copy_keeping_old_tree(FolderKind folder, restore::PointSide side,
                                           const std::filesystem::path& target);

// The refusal shown when both sides changed, or the guard found the overwritten side ahead.
Refusal make_refusal(FolderKind folder, Direction direction, RefusalReason reason,
                     const SideFacts& local, const SideFacts& cloud);
// The report of a run that a refusal ends at its folder.
SyncReport ended_by(SyncReport report, Refusal refusal);
// A folder's step failed with error: the failure itself while no folder was replaced yet, else
// the report so far, stopped at that folder.
Result<SyncReport> stopped_at(SyncReport report, FolderKind folder, std::string error);
// A side's facts from its state and progress.
SideFacts side_facts(const std::optional<folders::TreeState>& state,
                     const game::SaveProgress& progress);

}  // namespace quindle::sync
