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
#include "game/save_fix_up.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "record/decision.h"
#include "record/play_session.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"
#include "sync/folder_lease.h"

namespace quindle::sync {
namespace fs = std::filesystem;
// The cloud-folder flows are made of the record's pieces throughout.
using namespace record;

namespace {

// Without a cloud folder, the Supabase settings a player began to fill in are named, as those are
// what they meant to use.
std::string missing_storage_text(const SyncConfig& config) {
  std::vector<std::string> missing;
  if (!config.supabase_url) missing.push_back("address");
  if (!config.supabase_key) missing.push_back("key");
  if (!config.bucket_name) missing.push_back("bucket name");
  if (missing.size() == 3) return "Cloud path is not set";
  std::string named;
  for (std::size_t i = 0; i < missing.size(); ++i)
    named += (i == 0 ? "" : i + 1 == missing.size() ? " and the " : ", the ") + missing[i];
  return "Supabase is only half set up: the " + named + (missing.size() == 1 ? " is" : " are") +
         " not set \u2013 fill in all three, or set a cloud folder instead";
}

// The folders a command works on in the configured mode (the cloud ones stay empty in Supabase
// mode), each required setting present.
Result<SyncFolders> configured_folders(const SyncConfig& config) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  SyncFolders folders{{FolderKind::save, platform::path_from_utf8(*config.save_path), {}},
                      {FolderKind::mods, platform::path_from_utf8(*config.mods_path), {}}};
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
    for (size_t b = a + 1; b < std::size(named); ++b) {
      if (named[a].path.empty() || named[b].path.empty()) continue;
      auto first = platform::resolved_path(named[a].path);
      auto second = platform::resolved_path(named[b].path);
      if (folders::same_or_inside(first, second) || folders::same_or_inside(second, first))
        return fail("Folders overlap: " + std::string(named[a].name) + " " +
                    platform::path_text(first) + " and " + named[b].name + " " +
                    platform::path_text(second) +
                    " are the same folder or one is inside the other");
    }
  }
  return {};
}

FolderRecord entry_for(const FolderPair& pair, const folders::TreeState& local,
                       const folders::TreeState& cloud) {
  return {cloud_folder_storage(pair.cloud), path_text(pair.local), state_text(local),
          state_text(cloud)};
}

// The record of a pair just made alike by a copy from source, whose state was taken before the
// copy and checked unchanged after it; nothing when the copy cannot be read. Where only a part
// was replaced, the rest of the copy is as the destination's listing found it.
std::optional<FolderRecord> entry_after_copy(const FolderPair& pair,
                                             const folders::TreeState& source_before,
                                             const fs::path& source, const fs::path& part,
                                             const Result<folders::ListedTree>& destination) {
  bool from_cloud = source == pair.cloud;
  const auto& copied = from_cloud ? pair.local : pair.cloud;
  auto copy = part.empty() || !destination ? folders::tree_state_side_by_side(copied)
                                           : folders::state_with_part(*destination, copied, part);
  if (!copy) return std::nullopt;
  return from_cloud ? entry_for(pair, *copy, source_before) : entry_for(pair, source_before, *copy);
}

// Whether a cloud subfolder holds anything worth keeping; the first upload makes it empty.
bool has_entries(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  return entries && !entries->empty();
}

// Neither side may have moved since the decision. Both are walked at once, as the decision walked
// them; the side the copy reads from is named first when both moved.
Result<void> check_unchanged(const FolderPair& pair, const folders::TreeState& cloud_decided,
                             const std::optional<folders::TreeState>& local_decided,
                             Direction direction) {
  auto [cloud_now, local_now] = folders::tree_states(pair.cloud, pair.local);
  bool cloud_same = unchanged_since(cloud_now, cloud_decided);
  bool local_same = unchanged_since(local_now, local_decided);
  auto cloud_moved = [&] { return fail(cloud_changed(direction)); };
  auto local_moved = [&] { return fail(local_changed(pair.folder, direction)); };
  if (direction == Direction::fetch) {
    if (!cloud_same) return cloud_moved();
    if (!local_same) return local_moved();
  } else {
    if (!local_same) return local_moved();
    if (!cloud_same) return cloud_moved();
  }
  return {};
}

Result<folders::TreeState> state_of(const Result<folders::ListedTree>& tree) {
  if (!tree) return fail(tree.error());
  return tree->state;
}

// Only the folder that holds every change is replaced where that is sure to cost less than a
// whole copy. The save's fix-up writes into every slot, so a fetched save is always copied whole.
// Where the old tree becomes a restore point, the point takes the live folder's unchanged files
// from the newest point, which must then be a tree on the folder's own file system: otherwise it
// would copy every one of them.
fs::path part_to_replace(const Result<folders::ListedTree>& source,
                         const Result<folders::ListedTree>& destination, const fs::path& target,
                         const folders::Finish& finish, const folders::CopyOptions& options) {
  if (!source || !destination || finish.fill) return {};
  if (options.old_tree_kept) {
    if (!options.previous_point) return {};
    auto point = platform::file_status(*options.previous_point);
    auto folder = platform::file_status(target);
    if (!point || !folder || point->device != folder->device) return {};
  }
  return folders::part_holding_changes(*source, *destination).value_or(fs::path());
}

// A replacement of a part that fails for any other reason than a stop or a refusal of its check
// (a point that could not be linked) is made again whole, which can keep its point as an archive.
// Tells the part replaced: empty when it was the whole folder.
Result<fs::path> replace_part_or_whole(const FolderPair& pair, Direction direction,
                                       const folders::Finish& finish, Progress& progress,
                                       folders::CopyOptions options) {
  const auto& source = direction == Direction::fetch ? pair.cloud : pair.local;
  const auto& destination = direction == Direction::fetch ? pair.local : pair.cloud;
  auto replaced = folders::replace_with_copy(source, destination, finish, progress, options);
  if (replaced) return options.part;
  const auto& error = replaced.error();
  if (options.part.empty() || error.kind == ErrorKind::cancelled ||
      error.kind == ErrorKind::changed_locally || error.kind == ErrorKind::changed_in_cloud)
    return fail(error);
  // Only a destination still as it was is tried again: where the swap stood, its point is lost,
  // and that is told.
  auto now = folders::tree_state(destination);
  if (!options.listed_destination || !now || *now != options.listed_destination->state)
    return fail(error);
  options.part.clear();
  if (auto whole = folders::replace_with_copy(source, destination, finish, progress, options);
      !whole)
    return fail(whole.error());
  return fs::path();
}

// What the refusal shows of a cloud subfolder.
SideFacts cloud_tree_facts(const FolderPair& pair, const folders::TreeState& state) {
  game::SaveProgress progress;
  if (pair.folder == FolderKind::save) progress = game::read_save_progress(pair.cloud);
  return side_facts(state, progress);
}

LocalSide local_side(const FolderPair& pair, const Result<folders::TreeState>& walked) {
  LocalSide local;
  local.present = platform::path_exists(pair.local);
  if (walked) local.state = *walked;
  return local;
}

// The cloud-folder mode's view of one folder for the decision.
FolderView view_of(const SyncRecord& record, const FolderPair& pair, const LocalSide& local,
                   const folders::TreeState& cloud, bool cloud_exists) {
  FolderView view;
  view.local_exists = local.state.has_value();
  view.cloud_exists = cloud_exists;
  std::optional<std::string> local_text;
  if (local.state) local_text = state_text(*local.state);
  view.since_sync = changes_since(record, pair.folder, cloud_folder_storage(pair.cloud),
                                  path_text(pair.local), local_text, state_text(cloud));
  // A local folder that is missing or cannot be dated is older than any cloud copy.
  view.cloud_later = !local.state || cloud.latest > local.state->latest;
  return view;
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
  auto lock = folders::lock_user_folders(lock_wait, progress);
  if (!lock) return fail(lock.error());
  // Only the target's folders are looked at: the others may be in use by the game.
  for (const auto& pair : treated(*folders, target)) {
    for (const auto* path : {&pair.local, &pair.cloud})
      if (!path->empty()) folders::recover_leftovers(*path, *lock);
  }
  return SyncRun{std::move(*folders), std::move(*lock)};
}

folders::CopyOptions copy_keeping_old_tree(FolderKind folder, restore::PointSide side,
                                           const fs::path& target) {
  folders::CopyOptions options;
  options.old_tree_kept = true;
  options.previous_point = restore::newest_point_tree(folder, side, target);
  return options;
}

Result<SyncReport> cloud_pull(const SyncFolders& folders, SyncTarget target, bool force,
                              Progress& progress) {
  SyncReport report{Direction::fetch, false, {}, {}, {}};
  auto cloud_root = folders.save.cloud.parent_path();
  if (!platform::path_exists(cloud_root)) return fail(cloud_folder_missing_text(cloud_root));
  report.session = session_elsewhere_in(cloud_root);
  auto record = load_sync_record();
  for (const auto& pair : treated(folders, target)) {
    if (!platform::path_exists(pair.cloud)) {
      report.folders.push_back({pair.folder, FolderOutcome::nothing_new, std::nullopt});
      continue;
    }
    auto [cloud_tree, local_tree] = folders::listed_trees(pair.cloud, pair.local);
    auto cloud_state = state_of(cloud_tree);
    auto local_walk = state_of(local_tree);
    if (!cloud_state) return stopped_at(std::move(report), pair.folder, cloud_state.error());
    auto local = local_side(pair, local_walk);
    auto view = view_of(record, pair, local, *cloud_state, true);
    auto decision = decide_fetch(view, force);
    if (decision == Decision::both_changed)
      return ended_by(
          std::move(report),
          make_refusal(pair.folder, Direction::fetch, RefusalReason::both_changed,
                       side_facts(local.state, progress_of(local, pair.folder, pair.local)),
                       cloud_tree_facts(pair, *cloud_state)));
    if (decision != Decision::transfer) {
      report.folders.push_back({pair.folder, FolderOutcome::nothing_new, std::nullopt});
      continue;
    }
    if (progress.cancelled())
      return stopped_at(std::move(report), pair.folder, {ErrorKind::cancelled, cancelled_error});
    if (auto storable = folders::check_tree_storable(pair.cloud); !storable)
      return stopped_at(std::move(report), pair.folder, storable.error());
    // The fix-up is made on the copy before it takes the save folder's place, so a fetched save
    // is never seen without it; neither side may have moved since the decision; and what the
    // fetch replaces is kept, only once it is replaced.
    std::optional<std::string> point;
    folders::Finish finish;
    if (pair.folder == FolderKind::save) finish.fill = game::fix_up_save;
    finish.check = [&] {
      return check_unchanged(pair, *cloud_state, local.state, Direction::fetch);
    };
    finish.after_swap =
        keep_before_fetch(pair.folder, pair.local, local, restore::before_cloud_fetch, record,
                          cloud_folder_storage(pair.cloud), point);
    auto options = copy_keeping_old_tree(pair.folder, restore::PointSide::local, pair.local);
    options.part = part_to_replace(cloud_tree, local_tree, pair.local, finish, options);
    if (local_tree) options.listed_destination = &*local_tree;
    auto replaced = replace_part_or_whole(pair, Direction::fetch, finish, progress, options);
    if (!replaced) return stopped_at(std::move(report), pair.folder, replaced.error());
    note_folder(pair.folder,
                entry_after_copy(pair, *cloud_state, pair.cloud, *replaced, local_tree));
    report.folders.push_back({pair.folder, FolderOutcome::fetched, point});
  }
  return report;
}

Result<SyncReport> cloud_push(const SyncFolders& folders, SyncTarget target, bool force,
                              Progress& progress) {
  // The cloud folder is made for a first upload, but only inside a folder that is there: a missing
  // parent is a drive that is not mounted, and the files would land on the local disk.
  auto cloud_root = folders.save.cloud.parent_path();
  if (!platform::path_exists(cloud_root) && !platform::path_exists(cloud_root.parent_path()))
    return fail("Cloud folder " + path_text(cloud_root) + " not found, nor " +
                path_text(cloud_root.parent_path()) + " that holds it \u2013 is it mounted?");
  SyncReport report{Direction::upload, false, {}, {}, {}};
  report.session = session_elsewhere_in(cloud_root);
  if (auto refused = refuse_for_session(report, target, force)) return *refused;
  // Both subfolders, whatever the target: a peer's fetch finds the layout it expects.
  for (const auto* cloud : {&folders.save.cloud, &folders.mods.cloud})
    if (auto made = platform::make_folders(*cloud); !made)
      return fail(platform::naming_path(*cloud, made.error()));
  auto record = load_sync_record();
  for (const auto& pair : treated(folders, target)) {
    if (!platform::path_exists(pair.local)) {
      report.folders.push_back({pair.folder, FolderOutcome::no_folder, std::nullopt});
      continue;
    }
    auto [local_tree, cloud_tree] = folders::listed_trees(pair.local, pair.cloud);
    auto local_walk = state_of(local_tree);
    auto cloud_state = state_of(cloud_tree);
    if (!local_walk) return stopped_at(std::move(report), pair.folder, local_walk.error());
    if (!cloud_state) return stopped_at(std::move(report), pair.folder, cloud_state.error());
    auto local = local_side(pair, local_walk);
    auto view = view_of(record, pair, local, *cloud_state, has_entries(pair.cloud));
    auto decision = decide_upload(view, force);
    if (decision == Decision::both_changed)
      return ended_by(
          std::move(report),
          make_refusal(pair.folder, Direction::upload, RefusalReason::both_changed,
                       side_facts(local.state, progress_of(local, pair.folder, pair.local)),
                       cloud_tree_facts(pair, *cloud_state)));
    if (decision != Decision::transfer) {
      auto outcome = decision == Decision::cloud_newer ? FolderOutcome::cloud_newer
                                                       : FolderOutcome::nothing_new;
      report.folders.push_back({pair.folder, outcome, std::nullopt});
      continue;
    }
    if (progress.cancelled())
      return stopped_at(std::move(report), pair.folder, {ErrorKind::cancelled, cancelled_error});
    std::optional<std::string> point;
    folders::Finish finish;
    folders::CopyOptions options;
    if (upload_keeps_cloud(view)) {
      finish.after_swap = keep_replaced(
          pair.folder, restore::PointSide::cloud_folder, pair.cloud, restore::before_upload,
          cloud_tree_facts(pair, *cloud_state).lifetime_earnings, {}, point);
      options = copy_keeping_old_tree(pair.folder, restore::PointSide::cloud_folder, pair.cloud);
    }
    finish.check = [&] {
      return check_unchanged(pair, *cloud_state, local.state, Direction::upload);
    };
    options.part = part_to_replace(local_tree, cloud_tree, pair.cloud, finish, options);
    if (cloud_tree) options.listed_destination = &*cloud_tree;
    auto replaced = replace_part_or_whole(pair, Direction::upload, finish, progress, options);
    if (!replaced) return stopped_at(std::move(report), pair.folder, replaced.error());
    note_folder(pair.folder,
                entry_after_copy(pair, *local.state, pair.local, *replaced, cloud_tree));
    report.folders.push_back({pair.folder, FolderOutcome::uploaded, point});
  }
  return report;
}

}  // namespace quindle::sync
