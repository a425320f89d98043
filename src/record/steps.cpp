/*
 * Supplies the steps a fetch or upload is put together from: comparing a folder with its earlier
 * measurement, building the callback that keeps a replaced tree, and closing the report. A
 * LocalSide carries the measurement from step to step, so a save's progress is read once and then
 * reused. The report functions take the report by value and hand back the copy they completed.
 */
#include "record/steps.h"

#include <algorithm>

namespace quindle::record {
namespace fs = std::filesystem;

// The reference points into local.progress, so local must outlive it.
const game::SaveProgress& progress_of(LocalSide& local, FolderKind folder, const fs::path& path) {
  if (!local.progress)
    local.progress =
        folder == FolderKind::save ? game::read_save_progress(path) : game::SaveProgress{};
  return *local.progress;
}

Error local_changed(FolderKind folder, Direction direction) {
  return {ErrorKind::changed_locally, std::string("The ") + std::string(folder_word(folder)) +
                                          " folder changed while it was " +
                                          (direction == Direction::fetch ? "fetched" : "uploaded") +
                                          " \u2013 close the game and try again"};
}

Error cloud_changed(Direction direction) {
  return {ErrorKind::changed_in_cloud,
          std::string("The cloud copy changed while it was ") +
              (direction == Direction::fetch ? "fetched" : "uploaded") + " \u2013 try again"};
}

bool unchanged_since(const Result<folders::TreeState>& now,
                     const std::optional<folders::TreeState>& measured) {
  // A folder measured as missing has changed once it can be walked, and a measured one has changed
  // once it cannot.
  return measured ? now && *now == *measured : !now;
}

Result<void> check_local_unchanged(FolderKind folder, const fs::path& path,
                                   const std::optional<folders::TreeState>& measured,
                                   Direction direction) {
  if (!unchanged_since(folders::tree_state(path), measured))
    return fail(local_changed(folder, direction));
  return {};
}

folders::AfterSwap keep_replaced(FolderKind folder, restore::PointSide side, const fs::path& origin,
                                 std::string why, std::optional<double> lifetime_earnings,
                                 std::string undo, std::optional<std::string>& kept) {
  // The callback runs after this function has returned, so it holds copies of the arguments. Only
  // kept is a reference: the caller's optional must still exist when the swap calls back.
  return [=, &kept](const folders::ReplacedTree& old_tree) -> Result<void> {
    auto point =
        restore::keep_restore_point(folder, side, origin, old_tree, why, lifetime_earnings, undo);
    if (!point) return fail(point.error());
    kept = point->id;
    return {};
  };
}

folders::AfterSwap keep_before_fetch(FolderKind folder, const fs::path& path, LocalSide& local,
                                     std::string_view why, const SyncRecord& record,
                                     const Storage& storage, std::optional<std::string>& kept) {
  std::optional<std::string> state;
  if (local.state) state = state_text(*local.state);
  // Progress and undo text are worked out now, not in the callback: after the swap, path would
  // hold the fetched save, no longer the one being kept.
  return keep_replaced(folder, restore::PointSide::local, path, std::string(why),
                       progress_of(local, folder, path).lifetime_earnings,
                       undo_text(record, folder, storage, path_text(path), state), kept);
}

SideFacts side_facts(const std::optional<folders::TreeState>& state,
                     const game::SaveProgress& progress) {
  SideFacts facts;
  // A time before 1970 is not passed on.
  if (state && state->latest.seconds >= 0) facts.time = state->latest.seconds;
  facts.lifetime_earnings = progress.lifetime_earnings;
  facts.day = progress.day;
  return facts;
}

Refusal make_refusal(FolderKind folder, Direction direction, RefusalReason reason,
                     const SideFacts& local, const SideFacts& cloud) {
  return Refusal{folder, direction, reason, local, cloud};
}

Result<SyncReport> stopped_at(SyncReport report, FolderKind folder, Error error) {
  // If the save was fetched and the mods folder then fails, the report comes back with stopped set
  // to mods; if the save had nothing new, the same failure is returned as a plain error.
  bool replaced = std::ranges::any_of(report.folders, [](const FolderReport& done) {
    return done.outcome == FolderOutcome::fetched || done.outcome == FolderOutcome::uploaded;
  });
  if (!replaced) return fail(std::move(error));
  report.stopped = Stopped{folder, std::move(error)};
  return report;
}

SyncReport ended_by(SyncReport report, Refusal refusal) {
  // Reads refusal.folder before the refusal is moved from on the next line.
  report.folders.push_back({refusal.folder, FolderOutcome::refused, std::nullopt});
  report.refusal = std::move(refusal);
  return report;
}

}  // namespace quindle::record
