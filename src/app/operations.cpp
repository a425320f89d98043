/*
 * Carries out fetch, upload, status and restore against the storage the settings choose. Fetch and
 * upload both go through run_locked, which begins the run, picks the storage side and hands it to
 * one of sync's flows. A restore first compares the point's recorded place with the configured
 * one, then takes the user lock and replaces a folder or a bucket object. What is replaced is kept
 * as a restore point of its own where there is something to keep. Clean-up of leftovers takes the
 * lock as an argument, so it has to follow the locking.
 */
#include "app/operations.h"

#include "app/outcomes.h"
#include "app/play_session.h"
#include "cloud_folder/cloud_folder_side.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "platform/path_text.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"
#include "supabase/bucket_side.h"
#include "supabase/storage_client.h"
#include "sync/flow.h"
#include "sync/sync.h"

namespace quindle::app {
namespace fs = std::filesystem;

namespace {

using Flow = Result<SyncReport> (*)(sync::StorageSide&, const fs::path&, const fs::path&,
                                    SyncTarget, bool, Progress&);

// The storage the settings choose, for one command.
std::unique_ptr<sync::StorageSide> side_of(const SyncConfig& config,
                                           const sync::SyncFolders& folders) {
  // Supabase wins when a cloud folder is configured as well.
  if (sync::uses_supabase(config)) return supabase::bucket_side(config);
  return cloud_folder::cloud_folder_side(folders.save.cloud, folders.mods.cloud);
}

Result<SyncReport> run_locked(const SyncConfig& config, SyncTarget target, bool force,
                              Progress& progress, std::chrono::milliseconds lock_wait, Flow flow) {
  // The run holds the lock and the folders, so it has to stay in scope until the flow has
  // returned.
  auto run = sync::begin_sync(config, target, progress, lock_wait);
  if (!run) return fail(run.error());
  supabase::remove_leftover_transfers(run->lock);
  auto side = side_of(config, run->folders);
  // The flow is given the local folders only; the cloud side of the exchange is reached through
  // the storage side.
  return flow(*side, run->folders.save.local, run->folders.mods.local, target, force, progress);
}

std::string restored_what(const restore::RestorePoint& point) {
  bool save = point.folder == FolderKind::save;
  if (restore::is_cloud_point(point)) return save ? "Cloud save" : "Cloud mods";
  return save ? "Save" : "Mods";
}

// Uploads and configured_place both take the name from here, so a recorded bucket path and a
// configured one can be compared as text.
const char* object_of(const restore::RestorePoint& point) {
  return point.folder == FolderKind::save ? supabase::save_object : supabase::mods_object;
}

// Keeps the bucket's object as it is now, then uploads the point's archive in its place.
Result<void> restore_to_bucket(const SyncConfig& config, const restore::RestorePoint& point,
                               const std::string& bucket) {
  // Only the address and key come from the settings. The bucket comes from the point and may
  // differ from the configured one.
  if (!sync::uses_supabase(config)) return fail("Supabase is not configured");
  const auto& url = *config.supabase_url;
  const auto& key = *config.supabase_key;
  auto object = object_of(point);
  // Read before anything is fetched or kept, so an unreadable archive ends the restore with the
  // bucket unchanged.
  auto archive = restore::read_point_archive(point);
  if (!archive) return fail(archive.error());
  // No cloud copy now (or none that can be fetched) means nothing to keep.
  if (auto current = supabase::download_object(url, key, bucket, object)) {
    auto kept =
        restore::keep_archive_point(point.folder, restore::PointSide::bucket, bucket + "/" + object,
                                    restore::before_restore, *current, std::nullopt);
    // If the present object cannot be kept, the upload below does not run and that object stays in
    // place.
    if (!kept) return fail(kept.error());
  }
  return supabase::upload_object(url, key, bucket, object, *archive);
}

// Keeps the folder as it is now as a "before restore" point of the same side, then puts the point
// back in its place.
Result<void> restore_folder(const restore::RestorePoint& point, const fs::path& target,
                            const folders::UserLock& lock, Progress& progress) {
  bool save = point.folder == FolderKind::save;
  // The wording is only for the refusal text of the check below.
  auto what = point.side == restore::PointSide::local
                  ? (save ? "the save folder" : "the mods folder")
                  : (save ? "the cloud Save folder" : "the cloud Mods folder");
  if (auto allowed = folders::refuse_protected(target, what); !allowed) return allowed;
  // Comes before the first read of the folder, so the earnings and the kept copy describe it as
  // the recovery left it.
  folders::recover_leftovers(target, lock);
  std::optional<double> earnings;
  // Read while the old save is still at the target; after the swap this path holds the restored
  // one. Mods have no earnings, so for them the value stays unset.
  if (point.folder == FolderKind::save) earnings = game::read_lifetime_earnings(target);
  std::optional<std::string> kept;
  folders::Finish finish;
  // Handed to put_back as a step to run after the swap, not run here. It keeps the replaced folder
  // under the side the point itself came from.
  finish.after_swap = record::keep_replaced(point.folder, point.side, target,
                                            restore::before_restore, earnings, {}, kept);
  // A failed swap returns here, before the sync record is touched.
  if (auto put = restore::put_back(point, target, finish, progress); !put) return put;
  // Undoing a fetch puts the record back as it was before it, so that what was fetched stays
  // newer and an upload does not send the folder put back over it.
  if (!point.undo.empty())
    if (auto restored = folders::tree_state(target))
      record::put_back_record(point.folder, point.undo, record::state_text(*restored));
  return {};
}

}  // namespace

Result<SyncReport> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress, std::chrono::milliseconds lock_wait) {
  return run_locked(config, target, force, progress, lock_wait, sync::pull);
}

Result<SyncReport> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress, std::chrono::milliseconds lock_wait) {
  auto report = run_locked(config, target, force, progress, lock_wait, sync::push);
  // Only an upload that went through for both folders clears the orphaned one. After a failure, a
  // refusal or an upload of one folder it is still remembered.
  if (report && !report->refusal && target == SyncTarget::both) forget_orphaned_upload();
  return report;
}

SyncStatus sync_status(const SyncConfig& config, bool* lease_listed) {
  // The listing is passed as a function, so build_sync_status decides whether the bucket is asked.
  // lease_listed goes on to list_objects, and nothing else here writes to it.
  return sync::build_sync_status(config, [&](const SyncConfig& listed) {
    return supabase::list_objects(listed, lease_listed);
  });
}

// Gives the place in the form in which points record theirs: a folder path, or bucket and object
// joined by a slash. Nothing is returned when the setting is not set.
std::optional<std::string> configured_place(const SyncConfig& config,
                                            const restore::RestorePoint& point) {
  bool save = point.folder == FolderKind::save;
  switch (point.side) {
    case restore::PointSide::local: {
      const auto& setting = save ? config.save_path : config.mods_path;
      if (!setting) return std::nullopt;
      return platform::path_text(platform::path_from_utf8(*setting));
    }
    case restore::PointSide::cloud_folder:
      if (!config.cloud_path) return std::nullopt;
      // The cloud setting names the parent folder: with D:/Share, a save point belongs to the Save
      // folder inside it.
      return platform::path_text(platform::path_from_utf8(*config.cloud_path) /
                                 (save ? "Save" : "Mods"));
    case restore::PointSide::bucket:
      if (!config.bucket_name) return std::nullopt;
      return *config.bucket_name + "/" + object_of(point);
  }
  return std::nullopt;
}

bool is_current_point(const SyncConfig& config, const restore::RestorePoint& point) {
  auto place = configured_place(config, point);
  // With no configured place the point counts as another folder's, so restoring it takes the
  // caller's explicit wish.
  if (!place) return false;
  // Bucket places are names and must match exactly. Folders go to same_folder instead of being
  // compared as text.
  if (point.side == restore::PointSide::bucket) return *place == point.path;
  return folders::same_folder(platform::path_from_utf8(*place),
                              platform::path_from_utf8(point.path));
}

Result<Restored> restore_point(const SyncConfig& config, std::string_view id, bool to_recorded_path,
                               Progress& progress) {
  auto point = restore::find_restore_point(id);
  if (!point) return fail(point.error());
  // Decided before the lock is taken, so a refusal waits for nothing and changes nothing.
  bool current = is_current_point(config, *point);
  if (!current && !to_recorded_path)
    return Restored{{}, Moved{point->path, configured_place(config, *point)}};
  // A restore replaces a folder like a fetch does, so it waits for a running fetch or upload.
  auto lock = folders::lock_user_folders(folders::user_lock_wait, progress);
  if (!lock) return fail(lock.error());
  Result<void> restored;
  if (point->side == restore::PointSide::bucket) {
    // Cuts the object name off at the last slash, so "saves/object" gives "saves". A path without
    // a slash is taken whole, since rfind then gives npos.
    auto bucket = point->path.substr(0, point->path.rfind('/'));
    restored = restore_to_bucket(config, *point, bucket);
  } else {
    // Uses the recorded path, not the configured one. The two differ only when the caller asked
    // for the recorded place.
    restored = restore_folder(*point, platform::path_from_utf8(point->path), *lock, progress);
  }
  if (!restored) return fail(restored.error());
  auto message = restored_what(*point) + " restored from " + shown_time(point->when);
  // Put back elsewhere than the settings name: the answer says where.
  return Restored{current ? message + "." : message + " to " + point->path + ".", std::nullopt};
}

}  // namespace quindle::app
