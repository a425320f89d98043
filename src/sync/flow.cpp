#include "sync/flow.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/side_by_side.h"
#include "folders/tree.h"
#include "game/save_fix_up.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "record/decision.h"
#include "record/guard.h"
#include "record/play_session.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"

namespace quindle::sync {
namespace fs = std::filesystem;

namespace {

struct Treated {
  FolderKind folder;
  fs::path path;
};

std::vector<Treated> treated_folders(const fs::path& save_folder, const fs::path& mods_folder,
                                     SyncTarget target) {
  std::vector<Treated> treated;
  if (includes_save(target)) treated.push_back({FolderKind::save, save_folder});
  if (includes_mods(target)) treated.push_back({FolderKind::mods, mods_folder});
  return treated;
}

// The local folder and the cloud copy, each measured once and both at once: a walk waits on the
// disk far more than it computes, and the cloud side may wait on the network.
struct Measured {
  LocalFolder local;
  std::optional<Error> walk_failure;  // the local folder is there but could not be walked
  Result<CloudLook> look = CloudLook{};
};

Measured measure(StorageSide& side, const Treated& treated) {
  Measured measured;
  measured.local.folder = treated.folder;
  measured.local.path = treated.path;
  measured.local.side.present = platform::path_exists(treated.path);
  bool listed = side.replaces_parts();
  auto ran = run_side_by_side(2, [&](std::size_t share) {
    if (share == 1) {
      measured.look = side.look(treated.folder);
      return;
    }
    if (!measured.local.side.present) return;
    if (listed) {
      auto tree = folders::listed_tree(treated.path);
      if (!tree) {
        measured.walk_failure = tree.error();
        return;
      }
      measured.local.side.state = tree->state;
      measured.local.listing = std::move(*tree);
      return;
    }
    auto state = folders::tree_state(treated.path);
    if (!state) {
      measured.walk_failure = state.error();
      return;
    }
    measured.local.side.state = *state;
  });
  if (!ran) measured.look = fail(ran.error());
  return measured;
}

record::FolderView view_of(const record::SyncRecord& record, const StorageSide& side,
                           const LocalFolder& local, const CloudLook& look, bool cloud_exists) {
  record::FolderView view;
  view.local_exists = local.side.state.has_value();
  view.cloud_exists = cloud_exists;
  std::optional<std::string> local_text;
  if (local.side.state) local_text = record::state_text(*local.side.state);
  view.since_sync = record::changes_since(record, local.folder, side.record_key(local.folder),
                                          record::path_text(local.path), local_text, look.state);
  // A local folder that is missing, cannot be dated or dates before 1970 is older than any cloud
  // copy.
  const auto& state = local.side.state;
  view.cloud_later =
      !state || state->latest.seconds < 0 || (look.time && *look.time > state->latest);
  return view;
}

SideFacts local_facts(LocalFolder& local) {
  return record::side_facts(local.side.state,
                            record::progress_of(local.side, local.folder, local.path));
}

SideFacts cloud_facts(const CloudLook& look, const game::SaveProgress& progress) {
  SideFacts facts;
  if (look.time && look.time->seconds >= 0) facts.time = look.time->seconds;
  facts.lifetime_earnings = progress.lifetime_earnings;
  facts.day = progress.day;
  return facts;
}

// What a save's cloud copy says of its progress; a mods folder has none.
game::SaveProgress progress_in(FolderKind folder, CloudCopy* copy) {
  if (folder != FolderKind::save || !copy) return {};
  return copy->save_progress();
}

// Both sides changed: the player chooses. A save's cloud copy is brought to show its progress,
// which stays unknown when that fails.
SyncReport refuse_both_changed(StorageSide& side, SyncReport report, LocalFolder& local,
                               const CloudLook& look, Progress& progress) {
  game::SaveProgress cloud;
  if (local.folder == FolderKind::save)
    if (auto copy = side.bring(local.folder, progress)) cloud = (*copy)->save_progress();
  auto refusal = record::make_refusal(local.folder, report.direction, RefusalReason::both_changed,
                                      local_facts(local), cloud_facts(look, cloud));
  return record::ended_by(std::move(report), std::move(refusal));
}

// The guard's refusal when the side about to be overwritten is ahead; nothing to go on.
std::optional<Refusal> guarded(const StorageSide& side, bool force, Direction direction,
                               LocalFolder& local, const CloudLook& look, CloudCopy* copy) {
  if (local.folder != FolderKind::save || force || !side.guards_progress() || !copy)
    return std::nullopt;
  auto cloud = copy->save_progress();
  const auto& mine = record::progress_of(local.side, local.folder, local.path);
  if (!record::guard_refuses(direction, mine.lifetime_earnings, cloud.lifetime_earnings))
    return std::nullopt;
  return record::make_refusal(local.folder, direction, RefusalReason::behind, local_facts(local),
                              cloud_facts(look, cloud));
}

// Neither side may have moved since the decision. Both are walked at once; the side the copy
// reads from is named first when both moved.
Result<void> check_unchanged(StorageSide& side, const LocalFolder& local, Direction direction) {
  bool local_same = false;
  Result<void> cloud_same;
  auto ran = run_side_by_side(2, [&](std::size_t share) {
    if (share == 0)
      local_same = record::unchanged_since(folders::tree_state(local.path), local.side.state);
    else
      cloud_same = side.still_as_looked(local.folder, direction);
  });
  if (!ran) return ran;
  auto local_moved = [&] { return fail(record::local_changed(local.folder, direction)); };
  if (direction == Direction::fetch) {
    if (!cloud_same) return cloud_same;
    if (!local_same) return local_moved();
  } else {
    if (!local_same) return local_moved();
    if (!cloud_same) return cloud_same;
  }
  return {};
}

// What the record keeps of a pair just made alike, when both states are known.
void note_in_step(const StorageSide& side, const LocalFolder& local,
                  const std::optional<std::string>& local_state,
                  const std::optional<std::string>& cloud_state) {
  std::optional<record::FolderRecord> entry;
  if (local_state && cloud_state)
    entry = record::FolderRecord{side.record_key(local.folder), record::path_text(local.path),
                                 *local_state, *cloud_state};
  record::note_folder(local.folder, entry);
}

Result<SyncReport> stopped(SyncReport report, FolderKind folder, Error error) {
  return record::stopped_at(std::move(report), folder, std::move(error));
}

Result<SyncReport> stopped_cancelled(SyncReport report, FolderKind folder) {
  return stopped(std::move(report), folder, {ErrorKind::cancelled, cancelled_error});
}

}  // namespace

Result<SyncReport> pull(StorageSide& side, const fs::path& save_folder, const fs::path& mods_folder,
                        SyncTarget target, bool force, Progress& progress) {
  if (auto opened = side.open(Direction::fetch); !opened) return fail(opened.error());
  SyncReport report{Direction::fetch, side.is_bucket(), {}, {}, {}};
  report.session = side.session_elsewhere();
  auto record = record::load_sync_record();
  for (const auto& treated : treated_folders(save_folder, mods_folder, target)) {
    auto kind = treated.folder;
    auto measured = measure(side, treated);
    auto& local = measured.local;
    if (!measured.look) return stopped(std::move(report), kind, measured.look.error());
    const auto& look = *measured.look;
    auto view = view_of(record, side, local, look, look.present);
    auto decision = record::decide_fetch(view, force);
    if (decision == record::Decision::both_changed)
      return refuse_both_changed(side, std::move(report), local, look, progress);
    if (decision != record::Decision::transfer) {
      report.folders.push_back({kind, FolderOutcome::nothing_new, std::nullopt});
      continue;
    }
    if (progress.cancelled()) return stopped_cancelled(std::move(report), kind);
    auto copy = side.bring(kind, progress);
    if (!copy) return stopped(std::move(report), kind, copy.error());
    if (auto refusal = guarded(side, force, Direction::fetch, local, look, copy->get()))
      return record::ended_by(std::move(report), std::move(*refusal));
    if (progress.cancelled()) return stopped_cancelled(std::move(report), kind);
    if (auto storable = (*copy)->check_storable(); !storable)
      return stopped(std::move(report), kind, storable.error());
    // The fix-up is made on the copy before it takes the save folder's place, so a fetched save
    // is never seen without it; neither side may have moved since the decision; and what the
    // fetch replaces is kept, only once it is replaced.
    std::optional<std::string> point;
    FetchPlan plan{&local, copy->get(), {}};
    if (kind == FolderKind::save) plan.finish.fill = game::fix_up_save;
    plan.finish.check = [&] { return check_unchanged(side, local, Direction::fetch); };
    plan.finish.after_swap =
        record::keep_before_fetch(kind, local.path, local.side, side.before_fetch_reason(), record,
                                  side.record_key(kind), point);
    auto fetched = side.fetch(plan, progress);
    if (!fetched) return stopped(std::move(report), kind, fetched.error());
    note_in_step(side, local, fetched->state, look.state);
    report.folders.push_back({kind, FolderOutcome::fetched, point});
  }
  return report;
}

Result<SyncReport> push(StorageSide& side, const fs::path& save_folder, const fs::path& mods_folder,
                        SyncTarget target, bool force, Progress& progress) {
  if (auto opened = side.open(Direction::upload); !opened) return fail(opened.error());
  SyncReport report{Direction::upload, side.is_bucket(), {}, {}, {}};
  report.session = side.session_elsewhere();
  if (auto refused = record::refuse_for_session(report, target, force)) return *refused;
  if (auto ready = side.ready_for_upload(); !ready) return fail(ready.error());
  auto record = record::load_sync_record();
  for (const auto& treated : treated_folders(save_folder, mods_folder, target)) {
    auto kind = treated.folder;
    if (!platform::path_exists(treated.path)) {
      report.folders.push_back({kind, FolderOutcome::no_folder, std::nullopt});
      continue;
    }
    // A setting that names a file would send an empty copy over the cloud's.
    if (auto status = platform::file_status(treated.path); status && !status->directory)
      return stopped(std::move(report), kind,
                     {ErrorKind::invalid, platform::path_text(treated.path) + " is not a folder"});
    auto measured = measure(side, treated);
    auto& local = measured.local;
    if (measured.walk_failure) return stopped(std::move(report), kind, *measured.walk_failure);
    if (!measured.look) return stopped(std::move(report), kind, measured.look.error());
    const auto& look = *measured.look;
    // A first upload makes the cloud subfolder empty: nothing there to keep or to lose.
    auto view = view_of(record, side, local, look, look.present && !look.empty);
    auto decision = record::decide_upload(view, force);
    if (decision == record::Decision::both_changed)
      return refuse_both_changed(side, std::move(report), local, look, progress);
    if (decision != record::Decision::transfer) {
      auto outcome = decision == record::Decision::cloud_newer ? FolderOutcome::cloud_newer
                                                               : FolderOutcome::nothing_new;
      report.folders.push_back({kind, outcome, std::nullopt});
      continue;
    }
    if (progress.cancelled()) return stopped_cancelled(std::move(report), kind);
    // The cloud copy is brought when it must be kept, or for the guard, which without a copy
    // that can be brought has nothing to protect.
    bool keep = record::upload_keeps_cloud(view);
    bool guarding = kind == FolderKind::save && !force && side.guards_progress();
    std::unique_ptr<CloudCopy> copy;
    if (look.present && (keep || guarding)) {
      auto brought = side.bring(kind, progress);
      if (!brought && (keep || brought.failed_as(ErrorKind::cancelled)))
        return stopped(std::move(report), kind, brought.error());
      if (brought) copy = std::move(*brought);
    }
    // What this PC could not store it never holds, so an upload would delete it from the cloud.
    if (copy)
      if (auto storable = copy->check_storable(); !storable)
        return stopped(std::move(report), kind, storable.error());
    if (auto refusal = guarded(side, force, Direction::upload, local, look, copy.get()))
      return record::ended_by(std::move(report), std::move(*refusal));
    UploadPlan plan;
    plan.local = &local;
    plan.copy = copy.get();
    plan.check = [&] { return check_unchanged(side, local, Direction::upload); };
    plan.keep_replaced = keep;
    plan.replaced_earnings = progress_in(kind, copy.get()).lifetime_earnings;
    auto uploaded = side.upload(plan, progress);
    if (!uploaded) return stopped(std::move(report), kind, uploaded.error());
    std::optional<std::string> local_state;
    if (local.side.state) local_state = record::state_text(*local.side.state);
    note_in_step(side, local, local_state, uploaded->state);
    report.folders.push_back({kind, FolderOutcome::uploaded, uploaded->point});
  }
  return report;
}

}  // namespace quindle::sync
