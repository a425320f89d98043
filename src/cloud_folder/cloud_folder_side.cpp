#include "cloud_folder/cloud_folder_side.h"

#include <optional>
#include <utility>

#include "cloud_folder/folder_lease.h"
#include "folders/name_rules.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"
#include "sync/sync.h"

namespace quindle::cloud_folder {
namespace fs = std::filesystem;

namespace {

// The cloud subfolder itself: nothing is brought, the copy is read where it lies.
class TreeCopy final : public sync::CloudCopy {
 public:
  explicit TreeCopy(fs::path tree) : tree_(std::move(tree)) {}
  game::SaveProgress save_progress() override { return game::read_save_progress(tree_); }
  Result<void> check_storable() override { return folders::check_tree_storable(tree_); }

 private:
  fs::path tree_;
};

// Whether a cloud subfolder holds anything worth keeping; the first upload makes it empty.
bool has_entries(const fs::path& folder) {
  auto entries = platform::list_folder(folder);
  return entries && !entries->empty();
}

// Only the folder that holds every change is replaced where that is sure to cost less than a
// whole copy. The save's fix-up writes into every slot, so a fetched save is always copied whole.
// Where the old tree becomes a restore point, the point takes the live folder's unchanged files
// from the newest point, which must then be a tree on the folder's own file system: otherwise it
// would copy every one of them.
fs::path part_to_replace(const std::optional<folders::ListedTree>& source,
                         const std::optional<folders::ListedTree>& destination,
                         const fs::path& target, const folders::Finish& finish,
                         const folders::CopyOptions& options) {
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
Result<fs::path> replace_part_or_whole(const fs::path& source, const fs::path& destination,
                                       const folders::Finish& finish, Progress& progress,
                                       folders::CopyOptions options) {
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

// The state of a tree just made a copy: where only a part was replaced, the rest is as the
// destination's listing found it. Nothing when the copy cannot be read.
std::optional<std::string> state_after_copy(const fs::path& copied, const fs::path& part,
                                            const std::optional<folders::ListedTree>& before) {
  auto state = part.empty() || !before ? folders::tree_state_side_by_side(copied)
                                       : folders::state_with_part(*before, copied, part);
  if (!state) return std::nullopt;
  return record::state_text(*state);
}

class CloudFolderSide final : public sync::StorageSide {
 public:
  CloudFolderSide(fs::path save_copy, fs::path mods_copy)
      : copies_{std::move(save_copy), std::move(mods_copy)}, root_(copies_[0].parent_path()) {}

  bool is_bucket() const override { return false; }
  record::Storage record_key(FolderKind folder) const override {
    return record::cloud_folder_storage(copy_of(folder));
  }
  std::string_view before_fetch_reason() const override { return restore::before_cloud_fetch; }
  bool guards_progress() const override { return false; }
  bool replaces_parts() const override { return true; }

  Result<void> open(Direction direction) override {
    if (direction == Direction::fetch) {
      if (!platform::path_exists(root_))
        return fail(ErrorKind::not_found, sync::cloud_folder_missing_text(root_));
      return {};
    }
    // The cloud folder is made for a first upload, but only inside a folder that is there: a
    // missing parent is a drive that is not mounted, and the files would land on the local disk.
    if (!platform::path_exists(root_) && !platform::path_exists(root_.parent_path()))
      return fail(ErrorKind::not_found, "Cloud folder " + record::path_text(root_) +
                                            " not found, nor " +
                                            record::path_text(root_.parent_path()) +
                                            " that holds it \u2013 is it mounted?");
    return {};
  }

  std::optional<PlaySession> session_elsewhere() override { return session_elsewhere_in(root_); }

  Result<void> ready_for_upload() override {
    // Both subfolders, whatever the target: a peer's fetch finds the layout it expects.
    for (const auto& copy : copies_)
      if (auto made = platform::make_folders(copy); !made)
        return fail(platform::naming_path(copy, made.error()));
    return {};
  }

  Result<sync::CloudLook> look(FolderKind folder) override {
    const auto& copy = copy_of(folder);
    auto& looked = looked_[index(folder)];
    looked.reset();
    listings_[index(folder)].reset();
    sync::CloudLook look;
    if (!platform::path_exists(copy)) return look;
    auto tree = folders::listed_tree(copy);
    if (!tree) return fail(tree.error());
    look.present = true;
    look.empty = !has_entries(copy);
    look.time = tree->state.latest;
    look.state = record::state_text(tree->state);
    looked = tree->state;
    listings_[index(folder)] = std::move(*tree);
    return look;
  }

  Result<std::unique_ptr<sync::CloudCopy>> bring(FolderKind folder, Progress&) override {
    return std::unique_ptr<sync::CloudCopy>(std::make_unique<TreeCopy>(copy_of(folder)));
  }

  Result<void> still_as_looked(FolderKind folder, Direction direction) override {
    const auto& looked = looked_[index(folder)];
    auto now = folders::tree_state(copy_of(folder));
    if (!looked || !now || *now != *looked) return fail(record::cloud_changed(direction));
    return {};
  }

  Result<sync::Replaced> fetch(const sync::FetchPlan& plan, Progress& progress) override {
    const auto& local = *plan.local;
    const auto& listing = listings_[index(local.folder)];
    auto options =
        restore::copy_keeping_old_tree(local.folder, restore::PointSide::local, local.path);
    options.part = part_to_replace(listing, local.listing, local.path, plan.finish, options);
    if (local.listing) options.listed_destination = &*local.listing;
    auto part =
        replace_part_or_whole(copy_of(local.folder), local.path, plan.finish, progress, options);
    if (!part) return fail(part.error());
    return sync::Replaced{std::nullopt, state_after_copy(local.path, *part, local.listing)};
  }

  Result<sync::Replaced> upload(const sync::UploadPlan& plan, Progress& progress) override {
    const auto& local = *plan.local;
    const auto& copy = copy_of(local.folder);
    const auto& listing = listings_[index(local.folder)];
    std::optional<std::string> point;
    folders::Finish finish;
    folders::CopyOptions options;
    if (plan.keep_replaced) {
      finish.after_swap =
          record::keep_replaced(local.folder, restore::PointSide::cloud_folder, copy,
                                restore::before_upload, plan.replaced_earnings, {}, point);
      options =
          restore::copy_keeping_old_tree(local.folder, restore::PointSide::cloud_folder, copy);
    }
    finish.check = plan.check;
    options.part = part_to_replace(local.listing, listing, copy, finish, options);
    if (listing) options.listed_destination = &*listing;
    auto part = replace_part_or_whole(local.path, copy, finish, progress, options);
    if (!part) return fail(part.error());
    return sync::Replaced{point, state_after_copy(copy, *part, listing)};
  }

 private:
  static std::size_t index(FolderKind folder) { return folder == FolderKind::save ? 0 : 1; }
  const fs::path& copy_of(FolderKind folder) const { return copies_[index(folder)]; }

  fs::path copies_[2];
  fs::path root_;
  // What look found of each subfolder, for the checks before a swap and the part replaced.
  std::optional<folders::TreeState> looked_[2];
  std::optional<folders::ListedTree> listings_[2];
};

}  // namespace

std::unique_ptr<sync::StorageSide> cloud_folder_side(const fs::path& save_copy,
                                                     const fs::path& mods_copy) {
  return std::make_unique<CloudFolderSide>(save_copy, mods_copy);
}

}  // namespace quindle::cloud_folder
