#pragma once

// The pieces of a fetch or upload that both storage modes' flows are made of: a folder's local side
// measured once, the checks that nothing moved since the decision, what a replacement keeps as a
// restore point, and how a report ends at a refusal or a failure.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/folder_kind.h"
#include "common/result.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "record/sync_state.h"
#include "record/sync_types.h"
#include "restore/restore.h"

namespace quindle::record {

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

// "The save folder changed while it was fetched – close the game and try again" and its kin, of
// kind changed_locally.
Error local_changed(FolderKind folder, Direction direction);
// "The cloud copy changed while it was fetched – try again" and its kin, of kind
// changed_in_cloud.
Error cloud_changed(Direction direction);

// Whether a tree walked now is as it was measured: the same state, or still not there (nor
// datable) when it was not then.
bool unchanged_since(const Result<folders::TreeState>& now,
                     const std::optional<folders::TreeState>& measured);
// Fails with local_changed unless the folder is still as measured.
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

// The refusal shown when both sides changed, or the guard found the overwritten side ahead.
Refusal make_refusal(FolderKind folder, Direction direction, RefusalReason reason,
                     const SideFacts& local, const SideFacts& cloud);
// The report of a run that a refusal ends at its folder.
SyncReport ended_by(SyncReport report, Refusal refusal);
// A folder's step failed with error: the failure itself while no folder was replaced yet, else
// the report so far, stopped at that folder.
Result<SyncReport> stopped_at(SyncReport report, FolderKind folder, Error error);
// A side's facts from its state and progress.
SideFacts side_facts(const std::optional<folders::TreeState>& state,
                     const game::SaveProgress& progress);

}  // namespace quindle::record
