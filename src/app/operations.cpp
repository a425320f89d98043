#include "app/operations.h"

#include "app/play_session.h"
#include "folders/paths.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "supabase/storage_client.h"
#include "supabase/supabase_sync.h"
#include "sync/sync.h"
#include "sync/sync_state.h"

namespace quindle::app {
namespace fs = std::filesystem;

namespace {

using Flow = Result<SyncReport> (*)(const SyncConfig&, SyncTarget, bool, Progress&);

Result<SyncReport> run_locked(const SyncConfig& config, SyncTarget target, bool force,
                              Progress& progress, std::chrono::milliseconds lock_wait,
                              Flow supabase_flow,
                              Result<SyncReport> (*cloud_flow)(const sync::SyncFolders&, SyncTarget,
                                                               bool, Progress&)) {
  auto run = sync::begin_sync(config, target, progress, lock_wait);
  if (!run) return fail(run.error());
  supabase::remove_leftover_transfers(run->lock);
  if (sync::uses_supabase(config)) return supabase_flow(config, target, force, progress);
  return cloud_flow(run->folders, target, force, progress);
}

std::string restored_what(const restore::RestorePoint& point) {
  bool save = point.folder == FolderKind::save;
  if (restore::is_cloud_point(point)) return save ? "Cloud save" : "Cloud mods";
  return save ? "Save" : "Mods";
}

// Keeps the bucket's object as it is now, then uploads the point's archive in its place.
Result<void> restore_to_bucket(const SyncConfig& config, const restore::RestorePoint& point) {
  if (!sync::uses_supabase(config)) return fail("Supabase is not configured");
  const auto& url = *config.supabase_url;
  const auto& key = *config.supabase_key;
  const auto& bucket = *config.bucket_name;
  auto object = point.folder == FolderKind::save ? supabase::save_object : supabase::mods_object;
  auto archive = restore::read_point_archive(point);
  if (!archive) return fail(archive.error());
  // No cloud copy now (or none that can be fetched) means nothing to keep.
  if (auto current = supabase::download_object(url, key, bucket, object)) {
    auto kept =
        restore::keep_archive_point(point.folder, restore::PointSide::bucket, bucket + "/" + object,
                                    restore::before_restore, *current, std::nullopt);
    if (!kept) return fail(kept.error());
  }
  return supabase::upload_object(url, key, bucket, object, *archive);
}

// Keeps the folder as it is now as a "before restore" point of the same side, then puts the point
// back in its place.
Result<void> restore_folder(const restore::RestorePoint& point, const fs::path& target,
                            const folders::UserLock& lock, Progress& progress) {
  bool save = point.folder == FolderKind::save;
  auto what = point.side == restore::PointSide::local
                  ? (save ? "the save folder" : "the mods folder")
                  : (save ? "the cloud Save folder" : "the cloud Mods folder");
  if (auto allowed = folders::refuse_protected(target, what); !allowed) return allowed;
  folders::recover_leftovers(target, lock);
  std::optional<std::string> kept_id;
  if (platform::file_status(target)) {
    std::optional<double> earnings;
    if (point.folder == FolderKind::save) earnings = game::read_lifetime_earnings(target);
    auto kept = restore::keep_restore_point(point.folder, point.side, target,
                                            restore::before_restore, earnings);
    if (!kept) return fail(kept.error());
    kept_id = kept->id;
  }
  if (auto put = restore::put_back(point, target, progress); !put) {
    if (kept_id) restore::drop_restore_point(*kept_id);
    return put;
  }
  // Undoing a fetch puts the record back as it was before it, so that what was fetched stays
  // newer and an upload does not send the folder put back over it.
  if (!point.undo.empty())
    if (auto restored = folders::tree_state(target))
      sync::put_back_record(point.folder, point.undo, sync::state_text(*restored));
  return {};
}

}  // namespace

Result<SyncReport> sync_pull(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress, std::chrono::milliseconds lock_wait) {
  return run_locked(config, target, force, progress, lock_wait, supabase::supabase_pull,
                    sync::cloud_pull);
}

Result<SyncReport> sync_push(const SyncConfig& config, SyncTarget target, bool force,
                             Progress& progress, std::chrono::milliseconds lock_wait) {
  auto report = run_locked(config, target, force, progress, lock_wait, supabase::supabase_push,
                           sync::cloud_push);
  if (report && !report->refusal && target == SyncTarget::both) forget_orphaned_upload();
  return report;
}

SyncStatus sync_status(const SyncConfig& config, bool* lease_listed) {
  return sync::build_sync_status(config, [&](const SyncConfig& listed) {
    return supabase::list_objects(listed, lease_listed);
  });
}

Result<std::string> restore_point(const SyncConfig& config, std::string_view id,
                                  Progress& progress) {
  auto point = restore::find_restore_point(id);
  if (!point) return fail(point.error());
  // A restore replaces a folder like a fetch does, so it waits for a running fetch or upload.
  auto lock = folders::lock_user_folders(folders::user_lock_wait, progress);
  if (!lock) return fail(lock.error());
  auto restored = point->side == restore::PointSide::bucket
                      ? restore_to_bucket(config, *point)
                      : restore_folder(*point, fs::path(point->path), *lock, progress);
  if (!restored) return fail(restored.error());
  return restored_what(*point) + " restored from " + restore::shown_time(point->when) + ".";
}

}  // namespace quindle::app
