#include "supabase/supabase_sync.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "folders/tree.h"
#include "game/save_fix_up.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "supabase/progress_guard.h"
#include "supabase/storage_client.h"
#include "sync/sync_state.h"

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

bool has_metadata(const fs::path& folder) { return platform::file_status(folder).has_value(); }

// One fetch step; answers whether the folder was replaced.
Result<bool> fetch_folder(const Remote& remote, std::optional<std::int64_t> cloud_time,
                          const fs::path& folder, std::string_view object, bool is_save, bool force,
                          Progress& progress) {
  if (!cloud_time) return false;
  // A local folder that cannot be dated, or dates before 1970, lets the cloud copy win.
  if (auto local = folders::folder_time(folder); local && *cloud_time <= *local) return false;
  auto archive = transfer_file(object);
  if (!archive) return fail(archive.error());
  if (auto fetched =
          download_object(remote.url, remote.key, remote.bucket, object, *archive, {}, progress);
      !fetched)
    return fail(fetched.error());
  if (is_save && !force)
    if (auto allowed = guard_progress(Direction::fetch, *archive, folder); !allowed)
      return fail(allowed.error());
  if (progress.cancelled()) return fail(cancelled_error);
  if (auto storable = archive::check_storable(*archive); !storable) return fail(storable.error());
  if (auto kept = restore::keep_before_replacing(
          is_save ? restore::FolderKind::save : restore::FolderKind::mods, folder,
          restore::before_supabase_fetch);
      !kept)
    return fail(kept.error());
  // The save is fixed up in the staging folder, so it is never seen in place without it.
  folders::FillFolder finish;
  if (is_save) finish = game::fix_up_save;
  if (auto unpacked = archive::unpack_archive(*archive, folder, finish, progress); !unpacked)
    return fail(unpacked.error());
  return true;
}

// One upload step; answers whether the folder was sent.
Result<bool> upload_folder(const Remote& remote, const fs::path& folder, std::string_view object,
                           bool is_save, bool force, Progress& progress) {
  if (!has_metadata(folder)) return false;
  if (is_save && !force) {
    // No cloud save yet (or none that can be fetched) means nothing to protect; a stop asked for
    // meanwhile is heeded before the packing starts.
    if (auto cloud = download_object(remote.url, remote.key, remote.bucket, object, {}, progress)) {
      if (auto storable = archive::check_storable(*cloud); !storable) return fail(storable.error());
      if (auto allowed = guard_progress(Direction::upload, *cloud, folder); !allowed)
        return fail(allowed.error());
      // The bytes are at hand, so the upload can be undone too.
      if (auto kept = restore::keep_archive_point(
              restore::FolderKind::save, remote.bucket + "/" + std::string(object),
              restore::cloud_save_before_upload, *cloud, std::nullopt);
          !kept)
        return fail(kept.error());
    }
  }
  if (progress.cancelled()) return fail(cancelled_error);
  auto archive = transfer_file(object);
  if (!archive) return fail(archive.error());
  if (auto packed = archive::pack_folder(folder, *archive, progress); !packed)
    return fail(packed.error());
  if (auto sent =
          upload_object(remote.url, remote.key, remote.bucket, object, *archive, {}, progress);
      !sent)
    return fail(sent.error());
  return true;
}

// Whether the folder and the object are exactly as the last sync with this bucket left them.
bool in_step(const sync::SyncRecord& record, sync::Folder folder, const Remote& remote,
             const fs::path& path, const std::optional<std::string>& updated_at) {
  auto storage = sync::supabase_storage(remote.url, remote.bucket);
  // Only a record for this bucket is worth a walk of the folder.
  if (!updated_at || !sync::recorded_for(record, folder, storage)) return false;
  auto local = folders::tree_state(path);
  return local &&
         sync::in_step(record, folder,
                       {storage, sync::path_text(path), sync::state_text(*local), *updated_at});
}

// Records what a step left: the folder as it is now beside the object's updated_at. With
// expected, only when the folder is still as it was before the step (it was packed meanwhile).
void remember(sync::Folder folder, const Remote& remote, const fs::path& path,
              const std::optional<std::string>& updated_at,
              const std::optional<folders::TreeState>& expected = std::nullopt) {
  std::optional<sync::FolderRecord> entry;
  auto local = folders::tree_state(path);
  if (local && updated_at && (!expected || *expected == *local))
    entry = sync::FolderRecord{sync::supabase_storage(remote.url, remote.bucket),
                               sync::path_text(path), sync::state_text(*local), *updated_at};
  sync::note_folder(folder, entry);
}

// After an upload, one listing tells the object's updated_at that the record keeps.
void remember_upload(sync::Folder folder, const Remote& remote, const fs::path& path,
                     const Result<folders::TreeState>& before) {
  if (!before) return sync::note_folder(folder, std::nullopt);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return sync::note_folder(folder, std::nullopt);
  remember(folder, remote, path,
           folder == sync::Folder::save ? times->save_updated_at : times->mods_updated_at, *before);
}

}  // namespace

void remove_leftover_transfers(const folders::UserLock&) {
  auto folder = transfer_folder();
  if (!folder) return;
  auto entries = platform::list_folder(*folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    platform::remove_tree(*folder / platform::name_path(entry.name));
  }
}

Result<std::string> supabase_pull(const SyncConfig& config, SyncTarget target, bool force,
                                  Progress& progress) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  auto record = sync::load_sync_record();
  std::vector<std::string> messages;
  if (includes_save(target)) {
    auto path = platform::path_from_utf8(*config.save_path);
    auto fetched =
        in_step(record, sync::Folder::save, remote, path, times->save_updated_at)
            ? Result<bool>(false)
            : fetch_folder(remote, times->save, path, save_object, true, force, progress);
    if (!fetched) return fail(fetched.error());
    if (*fetched) messages.emplace_back("Save fetched from Supabase.");
    if (*fetched) remember(sync::Folder::save, remote, path, times->save_updated_at);
  }
  if (includes_mods(target)) {
    auto path = platform::path_from_utf8(*config.mods_path);
    auto fetched =
        in_step(record, sync::Folder::mods, remote, path, times->mods_updated_at)
            ? Result<bool>(false)
            : fetch_folder(remote, times->mods, path, mods_object, false, force, progress);
    if (!fetched) return fail(fetched.error());
    if (*fetched) messages.emplace_back("Mods fetched from Supabase.");
    if (*fetched) remember(sync::Folder::mods, remote, path, times->mods_updated_at);
  }
  return join_messages(messages, nothing_to_fetch);
}

Result<std::string> supabase_push(const SyncConfig& config, SyncTarget target, bool force,
                                  Progress& progress) {
  if (auto checked = check_local_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  std::vector<std::string> messages;
  if (includes_save(target)) {
    auto path = platform::path_from_utf8(*config.save_path);
    auto before = folders::tree_state(path);
    auto sent = upload_folder(remote, path, save_object, true, force, progress);
    if (!sent) return fail(sent.error());
    if (*sent) messages.emplace_back("Save uploaded to Supabase.");
    if (*sent) remember_upload(sync::Folder::save, remote, path, before);
  }
  if (includes_mods(target)) {
    auto path = platform::path_from_utf8(*config.mods_path);
    auto before = folders::tree_state(path);
    auto sent = upload_folder(remote, path, mods_object, false, force, progress);
    if (!sent) return fail(sent.error());
    if (*sent) messages.emplace_back("Mods uploaded to Supabase.");
    if (*sent) remember_upload(sync::Folder::mods, remote, path, before);
  }
  return join_messages(messages, nothing_to_upload);
}

}  // namespace quindle::supabase
