#include "supabase/bucket_side.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "game/save_progress.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "record/steps.h"
#include "record/sync_state.h"
#include "restore/restore.h"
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

const char* object_of(FolderKind folder) {
  return folder == FolderKind::save ? save_object : mods_object;
}

// The object downloaded whole into a private file, which goes when the copy does.
class ArchiveCopy final : public sync::CloudCopy {
 public:
  explicit ArchiveCopy(platform::TempFile archive) : archive_(std::move(archive)) {}
  game::SaveProgress save_progress() override { return game::archive_progress(archive_); }
  Result<void> check_storable() override { return archive::check_storable(archive_); }
  const platform::TempFile& archive() const { return archive_; }

 private:
  platform::TempFile archive_;
};

class BucketSide final : public sync::StorageSide {
 public:
  explicit BucketSide(Remote remote) : remote_(std::move(remote)) {}

  bool is_bucket() const override { return true; }
  record::Storage record_key(FolderKind) const override {
    return record::supabase_storage(remote_.url, remote_.bucket);
  }
  std::string_view before_fetch_reason() const override { return restore::before_supabase_fetch; }
  bool guards_progress() const override { return true; }
  bool replaces_parts() const override { return false; }

  // One listing serves the whole command.
  Result<void> open(Direction) override {
    auto times = list_cloud_times(remote_.url, remote_.key, remote_.bucket);
    if (!times) return fail(times.error());
    times_ = std::move(*times);
    return {};
  }

  std::optional<PlaySession> session_elsewhere() override {
    return session_elsewhere_in_bucket(remote_.url, remote_.key, remote_.bucket, times_);
  }

  Result<void> ready_for_upload() override { return {}; }

  Result<sync::CloudLook> look(FolderKind folder) override {
    bool save = folder == FolderKind::save;
    const auto& updated_at = save ? times_.save_updated_at : times_.mods_updated_at;
    const auto& seconds = save ? times_.save : times_.mods;
    sync::CloudLook look;
    look.present = updated_at.has_value();
    look.state = updated_at;
    if (seconds) look.time = platform::FileTime{*seconds, 0};
    return look;
  }

  Result<std::unique_ptr<sync::CloudCopy>> bring(FolderKind folder, Progress& progress) override {
    auto archive = transfer_file(object_of(folder));
    if (!archive) return fail(archive.error());
    if (auto fetched = download_object(remote_.url, remote_.key, remote_.bucket, object_of(folder),
                                       *archive, {}, progress);
        !fetched)
      return fail(fetched.error());
    return std::unique_ptr<sync::CloudCopy>(std::make_unique<ArchiveCopy>(std::move(*archive)));
  }

  Result<void> still_as_looked(FolderKind folder, Direction direction) override {
    // A fetch's object came whole in one download: should a newer one have replaced it since the
    // listing, the record's older updated_at only makes the next command take it as changed.
    if (direction == Direction::fetch) return {};
    auto now = listed_now(folder);
    if (!now) return fail(now.error());
    if (*now != look_state(folder)) return fail(record::cloud_changed(direction));
    return {};
  }

  Result<sync::Replaced> fetch(const sync::FetchPlan& plan, Progress& progress) override {
    const auto& local = *plan.local;
    const auto& archive = static_cast<ArchiveCopy&>(*plan.copy).archive();
    auto unpack = archive::unpacker(archive, local.path, progress);
    if (!unpack) return fail(unpack.error());
    if (auto unpacked = folders::replace_folder(local.path, *unpack, plan.finish, progress);
        !unpacked)
      return fail(unpacked.error());
    sync::Replaced replaced;
    if (auto state = folders::tree_state(local.path)) replaced.state = record::state_text(*state);
    return replaced;
  }

  Result<sync::Replaced> upload(const sync::UploadPlan& plan, Progress& progress) override {
    const auto& local = *plan.local;
    auto object = object_of(local.folder);
    // The replaced object's bytes are at hand whenever they were brought, so the upload can be
    // undone then too.
    std::optional<restore::PendingPoint> pending;
    if (plan.copy) {
      auto staged = restore::stage_archive_point(
          local.folder, restore::PointSide::bucket, remote_.bucket + "/" + object,
          restore::before_upload, static_cast<ArchiveCopy&>(*plan.copy).archive(),
          plan.replaced_earnings);
      if (!staged) return fail(staged.error());
      pending = std::move(*staged);
    }
    auto dropped = [&](Error error) -> Result<sync::Replaced> {
      if (pending) restore::abandon_point(*pending);
      return fail(std::move(error));
    };
    if (progress.cancelled()) return dropped({ErrorKind::cancelled, cancelled_error});
    auto archive = transfer_file(object);
    if (!archive) return dropped(archive.error());
    if (auto packed = archive::pack_folder(local.path, *archive, progress); !packed)
      return dropped(packed.error());
    // A game writing meanwhile leaves an archive of two moments; the bucket may have moved on too.
    if (auto same = plan.check(); !same) return dropped(same.error());
    // From here the bucket may hold the new object even when the answer is lost, so the point is
    // listed either way.
    auto sent =
        upload_object(remote_.url, remote_.key, remote_.bucket, object, *archive, {}, progress);
    sync::Replaced replaced;
    if (pending) {
      auto kept = restore::commit_point(*pending);
      if (!kept) return fail(sent ? kept.error() : sent.error());
      replaced.point = kept->id;
    }
    if (!sent) return fail(sent.error());
    // One listing tells the new object's updated_at that the record keeps beside what was packed.
    if (auto listed = listed_now(local.folder)) replaced.state = *listed;
    return replaced;
  }

 private:
  const std::optional<std::string>& look_state(FolderKind folder) const {
    return folder == FolderKind::save ? times_.save_updated_at : times_.mods_updated_at;
  }

  // The object's updated_at as a new listing gives it.
  Result<std::optional<std::string>> listed_now(FolderKind folder) {
    auto times = list_cloud_times(remote_.url, remote_.key, remote_.bucket);
    if (!times) return fail(times.error());
    return folder == FolderKind::save ? times->save_updated_at : times->mods_updated_at;
  }

  Remote remote_;
  CloudTimes times_;
};

}  // namespace

std::unique_ptr<sync::StorageSide> bucket_side(const SyncConfig& config) {
  return std::make_unique<BucketSide>(remote_of(config));
}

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
  for (const auto& entry : *entries)
    platform::remove_tree(*folder / platform::name_path(entry.name));
}

}  // namespace quindle::supabase
