#include "supabase/supabase_sync.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_fix_up.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "record/decision.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"
#include "supabase/progress_guard.h"
#include "supabase/session_object.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

namespace fs = std::filesystem;

namespace {

struct Remote {
  std::string url, key, bucket;
};

Remote remote_of(const SyncConfig& config) {
  return {config.supabase_url.value_or(""), config.supabase_key.value_or(""),
          config.bucket_name.value_or("")};
}

// Archives on their way to or from the bucket, kept beside the user's lock file.
Result<fs::path> transfer_folder() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "transfers";
}

Result<platform::TempFile> transfer_file(std::string_view object) {
  auto folder = transfer_folder();
  if (!folder) return fail(folder.error());
  return platform::make_temp_file(*folder, "." + std::string(object) + ".");
}

// One folder of a command with its object, its local side measured once and the bucket's side as
// the first listing showed it.
struct Step {
  FolderKind folder = FolderKind::save;
  fs::path path;
  std::string object;
  std::optional<std::int64_t> cloud_time;
  std::optional<std::string> updated_at;
  record::LocalSide local;
};

Step step_of(const SyncConfig& config, const CloudTimes& times, FolderKind folder) {
  bool save = folder == FolderKind::save;
  Step step;
  step.folder = folder;
  step.path = platform::path_from_utf8(save ? *config.save_path : *config.mods_path);
  step.object = save ? save_object : mods_object;
  step.cloud_time = save ? times.save : times.mods;
  step.updated_at = save ? times.save_updated_at : times.mods_updated_at;
  step.local.present = platform::file_status(step.path).has_value();
  if (step.local.present)
    if (auto state = folders::tree_state(step.path)) step.local.state = *state;
  return step;
}

record::FolderView view_of(const record::SyncRecord& record, const record::Storage& storage,
                           const Step& step) {
  record::FolderView view;
  view.local_exists = step.local.state.has_value();
  view.cloud_exists = step.updated_at.has_value();
  std::optional<std::string> local_text;
  if (step.local.state) local_text = record::state_text(*step.local.state);
  view.since_sync = record::changes_since(
      record, step.folder, storage, record::path_text(step.path), local_text, step.updated_at);
  // A local folder that cannot be dated, or dates before 1970, lets the cloud copy win.
  const auto& local = step.local.state;
  view.cloud_later = !local || local->latest.seconds < 0 ||
                     (step.cloud_time && *step.cloud_time > local->latest.seconds);
  return view;
}

SideFacts cloud_facts(const Step& step, const game::SaveProgress& progress) {
  SideFacts facts;
  facts.time = step.cloud_time;
  facts.lifetime_earnings = progress.lifetime_earnings;
  facts.day = progress.day;
  return facts;
}

SideFacts local_facts(Step& step) {
  return record::side_facts(step.local.state,
                            record::progress_of(step.local, step.folder, step.path));
}

// A refusal because both sides changed; a save's cloud side is downloaded to show its progress,
// which is left unknown when that fails.
SyncReport refuse_both_changed(const Remote& remote, SyncReport report, Step& step,
                               Direction direction, Progress& progress) {
  game::SaveProgress cloud;
  if (step.folder == FolderKind::save) {
    auto archive = transfer_file(step.object);
    if (archive &&
        download_object(remote.url, remote.key, remote.bucket, step.object, *archive, {}, progress))
      cloud = game::archive_progress(*archive);
  }
  return record::ended_by(std::move(report),
                          record::make_refusal(step.folder, direction, RefusalReason::both_changed,
                                               local_facts(step), cloud_facts(step, cloud)));
}

// The object's updated_at as a new listing gives it.
Result<std::optional<std::string>> listed_now(const Remote& remote, FolderKind folder) {
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  return folder == FolderKind::save ? times->save_updated_at : times->mods_updated_at;
}

Result<void> check_cloud_unchanged(const Remote& remote, const Step& step, Direction direction) {
  auto now = listed_now(remote, step.folder);
  if (!now) return fail(now.error());
  if (*now != step.updated_at) return fail(record::cloud_changed(direction));
  return {};
}

// Records what a step left: the folder as it is now beside the object's updated_at.
void remember(const Remote& remote, FolderKind folder, const fs::path& path,
              const std::optional<folders::TreeState>& local,
              const std::optional<std::string>& updated_at) {
  std::optional<record::FolderRecord> entry;
  if (local && updated_at)
    entry = record::FolderRecord{record::supabase_storage(remote.url, remote.bucket),
                                 record::path_text(path), record::state_text(*local), *updated_at};
  record::note_folder(folder, entry);
}

// One fetch step that the decision took; answers the restore point kept, or a refusal of the guard.
Result<std::optional<std::string>> fetch_step(const Remote& remote, Step& step, bool force,
                                              const record::SyncRecord& record,
                                              std::optional<Refusal>& refusal, Progress& progress) {
  auto archive = transfer_file(step.object);
  if (!archive) return fail(archive.error());
  if (auto fetched = download_object(remote.url, remote.key, remote.bucket, step.object, *archive,
                                     {}, progress);
      !fetched)
    return fail(fetched.error());
  if (step.folder == FolderKind::save && !force) {
    auto cloud = game::archive_progress(*archive);
    const auto& local = record::progress_of(step.local, step.folder, step.path);
    if (guard_refuses(Direction::fetch, local.lifetime_earnings, cloud.lifetime_earnings)) {
      refusal = record::make_refusal(step.folder, Direction::fetch, RefusalReason::behind,
                                     local_facts(step), cloud_facts(step, cloud));
      return std::nullopt;
    }
  }
  if (progress.cancelled()) return fail_cancelled();
  if (auto storable = archive::check_storable(*archive); !storable) return fail(storable.error());
  // The save is fixed up in the staging folder, so it is never seen in place without it; the game
  // may not have written since the decision; and what the fetch replaces is kept, only once it is
  // replaced. The object came whole in one download: should a newer one have replaced it since
  // the listing, the record's older updated_at only makes the next command take it as changed.
  std::optional<std::string> point;
  folders::Finish finish;
  if (step.folder == FolderKind::save) finish.fill = game::fix_up_save;
  finish.check = [&]() -> Result<void> {
    return record::check_local_unchanged(step.folder, step.path, step.local.state,
                                         Direction::fetch);
  };
  finish.after_swap =
      record::keep_before_fetch(step.folder, step.path, step.local, restore::before_supabase_fetch,
                                record, record::supabase_storage(remote.url, remote.bucket), point);
  auto unpack = archive::unpacker(*archive, step.path, progress);
  if (!unpack) return fail(unpack.error());
  if (auto unpacked = folders::replace_folder(step.path, *unpack, finish, progress); !unpacked)
    return fail(unpacked.error());
  return point;
}

// Readies a point of the bucket's copy before an upload replaces it: always when it holds what
// this PC has not seen (then a copy that cannot be fetched stops the upload), and for an unforced
// save, whose download the guard reads. Answers the point to list once the upload is made, or a
// refusal of the guard.
Result<std::optional<restore::PendingPoint>> keep_cloud_side(const Remote& remote, Step& step,
                                                             bool force, bool must_keep,
                                                             std::optional<Refusal>& refusal,
                                                             Progress& progress) {
  bool guarded = step.folder == FolderKind::save && !force;
  if (!step.updated_at || (!guarded && !must_keep)) return std::nullopt;
  auto cloud = transfer_file(step.object);
  if (!cloud) return fail(cloud.error());
  // Without a cloud copy that can be fetched, the guard has nothing to protect.
  if (auto fetched =
          download_object(remote.url, remote.key, remote.bucket, step.object, *cloud, {}, progress);
      !fetched) {
    if (must_keep || fetched.failed_as(ErrorKind::cancelled)) return fail(fetched.error());
    return std::nullopt;
  }
  // What this PC could not store it never holds, so an upload would delete it from the bucket.
  if (auto storable = archive::check_storable(*cloud); !storable) return fail(storable.error());
  game::SaveProgress progress_in_cloud;
  if (step.folder == FolderKind::save) progress_in_cloud = game::archive_progress(*cloud);
  if (guarded) {
    const auto& local = record::progress_of(step.local, step.folder, step.path);
    if (guard_refuses(Direction::upload, local.lifetime_earnings,
                      progress_in_cloud.lifetime_earnings)) {
      refusal = record::make_refusal(step.folder, Direction::upload, RefusalReason::behind,
                                     local_facts(step), cloud_facts(step, progress_in_cloud));
      return std::nullopt;
    }
  }
  // The bytes are at hand, so the upload can be undone.
  auto staged = restore::stage_archive_point(
      step.folder, restore::PointSide::bucket, remote.bucket + "/" + step.object,
      restore::before_upload, *cloud, progress_in_cloud.lifetime_earnings);
  if (!staged) return fail(staged.error());
  return std::move(*staged);
}

// One upload step that the decision sent; answers the restore point kept, or a refusal.
Result<std::optional<std::string>> upload_step(const Remote& remote, Step& step, bool force,
                                               bool must_keep, std::optional<Refusal>& refusal,
                                               Progress& progress) {
  auto pending = keep_cloud_side(remote, step, force, must_keep, refusal, progress);
  if (!pending) return fail(pending.error());
  if (refusal) return std::nullopt;
  auto dropped = [&](Error error) -> Result<std::optional<std::string>> {
    if (*pending) restore::abandon_point(**pending);
    return fail(std::move(error));
  };
  if (progress.cancelled()) return dropped({ErrorKind::cancelled, cancelled_error});
  auto archive = transfer_file(step.object);
  if (!archive) return dropped(archive.error());
  if (auto packed = archive::pack_folder(step.path, *archive, progress); !packed)
    return dropped(packed.error());
  // A game writing meanwhile leaves an archive of two moments; the bucket may have moved on too.
  if (auto same = record::check_local_unchanged(step.folder, step.path, step.local.state,
                                                Direction::upload);
      !same)
    return dropped(same.error());
  if (auto same = check_cloud_unchanged(remote, step, Direction::upload); !same)
    return dropped(same.error());
  // From here the bucket may hold the new object even when the answer is lost, so the point is
  // listed either way.
  auto sent =
      upload_object(remote.url, remote.key, remote.bucket, step.object, *archive, {}, progress);
  std::optional<std::string> point;
  if (*pending) {
    auto kept = restore::commit_point(**pending);
    if (!kept) return fail(sent ? kept.error() : sent.error());
    point = kept->id;
  }
  if (!sent) return fail(sent.error());
  return point;
}

}  // namespace

Result<record::ListedObjects> list_objects(const SyncConfig& config, bool* lease_listed) {
  auto remote = remote_of(config);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  if (lease_listed) *lease_listed = times->session_listed;
  return record::ListedObjects{times->save, times->mods, times->save_updated_at,
                               times->mods_updated_at};
}

void remove_leftover_transfers(const folders::UserLock&) {
  auto folder = transfer_folder();
  if (!folder) return;
  auto entries = platform::list_folder(*folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    platform::remove_tree(*folder / platform::name_path(entry.name));
  }
}

Result<SyncReport> supabase_pull(const SyncConfig& config, SyncTarget target, bool force,
                                 Progress& progress) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  auto record = record::load_sync_record();
  auto storage = record::supabase_storage(remote.url, remote.bucket);
  SyncReport report{Direction::fetch, true, {}, {}, {}};
  report.session = session_elsewhere_in_bucket(remote.url, remote.key, remote.bucket, *times);
  for (auto folder : {FolderKind::save, FolderKind::mods}) {
    if (!includes(target, folder)) continue;
    auto step = step_of(config, *times, folder);
    auto decision = record::decide_fetch(view_of(record, storage, step), force);
    if (decision == record::Decision::both_changed)
      return refuse_both_changed(remote, std::move(report), step, Direction::fetch, progress);
    if (decision != record::Decision::transfer) {
      report.folders.push_back({folder, FolderOutcome::nothing_new, std::nullopt});
      continue;
    }
    std::optional<Refusal> refusal;
    auto point = fetch_step(remote, step, force, record, refusal, progress);
    if (!point) return record::stopped_at(std::move(report), folder, point.error());
    if (refusal) return record::ended_by(std::move(report), std::move(*refusal));
    std::optional<folders::TreeState> fetched;
    if (auto state = folders::tree_state(step.path)) fetched = *state;
    remember(remote, folder, step.path, fetched, step.updated_at);
    report.folders.push_back({folder, FolderOutcome::fetched, *point});
  }
  return report;
}

Result<SyncReport> supabase_push(const SyncConfig& config, SyncTarget target, bool force,
                                 Progress& progress) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  auto record = record::load_sync_record();
  auto storage = record::supabase_storage(remote.url, remote.bucket);
  SyncReport report{Direction::upload, true, {}, {}, {}};
  report.session = session_elsewhere_in_bucket(remote.url, remote.key, remote.bucket, *times);
  if (auto refused = record::refuse_for_session(report, target, force)) return *refused;
  for (auto folder : {FolderKind::save, FolderKind::mods}) {
    if (!includes(target, folder)) continue;
    auto step = step_of(config, *times, folder);
    if (!step.local.present) {
      report.folders.push_back({folder, FolderOutcome::no_folder, std::nullopt});
      continue;
    }
    // A setting that names a file would pack into an empty archive that replaces the cloud copy.
    if (auto status = platform::file_status(step.path); status && !status->directory)
      return record::stopped_at(
          std::move(report), folder,
          {ErrorKind::invalid, platform::path_text(step.path) + " is not a folder"});
    if (!step.local.state) {
      if (auto walked = folders::tree_state(step.path); !walked)
        return record::stopped_at(std::move(report), folder, walked.error());
    }
    auto view = view_of(record, storage, step);
    auto decision = record::decide_upload(view, force);
    if (decision == record::Decision::both_changed)
      return refuse_both_changed(remote, std::move(report), step, Direction::upload, progress);
    if (decision != record::Decision::transfer) {
      auto outcome = decision == record::Decision::cloud_newer ? FolderOutcome::cloud_newer
                                                               : FolderOutcome::nothing_new;
      report.folders.push_back({folder, outcome, std::nullopt});
      continue;
    }
    std::optional<Refusal> refusal;
    auto point =
        upload_step(remote, step, force, record::upload_keeps_cloud(view), refusal, progress);
    if (!point) return record::stopped_at(std::move(report), folder, point.error());
    if (refusal) return record::ended_by(std::move(report), std::move(*refusal));
    // One listing tells the new object's updated_at that the record keeps beside what was packed.
    auto listed = listed_now(remote, folder);
    remember(remote, folder, step.path, step.local.state,
             listed ? *listed : std::optional<std::string>());
    report.folders.push_back({folder, FolderOutcome::uploaded, *point});
  }
  return report;
}

}  // namespace quindle::supabase
