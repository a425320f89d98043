#include "supabase/supabase_sync.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "folders/save_fix_up.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "platform/platform.h"
#include "restore/restore.h"
#include "supabase/progress_guard.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

namespace fs = std::filesystem;

namespace {

struct Remote {
  std::string url, key, bucket;
};

Result<void> check_paths(const SyncConfig& config) {
  if (!config.save_path) return fail("Save path is not set");
  if (!config.mods_path) return fail("Mods path is not set");
  return {};
}

Remote remote_of(const SyncConfig& config) {
  return {config.supabase_url.value_or(""), config.supabase_key.value_or(""),
          config.bucket_name.value_or("")};
}

// The local folder's latest change in whole seconds; nothing when it cannot be dated or lies
// before 1970, which lets the cloud copy win.
std::optional<std::int64_t> local_time(const fs::path& folder) {
  auto latest = folders::latest_mtime(folder);
  if (!latest || latest->seconds < 0) return std::nullopt;
  return latest->seconds;
}

bool has_metadata(const fs::path& folder) { return platform::file_status(folder).has_value(); }

std::string joined(const std::vector<std::string>& messages, std::string_view otherwise) {
  if (messages.empty()) return std::string(otherwise);
  std::string line;
  for (const auto& message : messages) line += (line.empty() ? "" : " ") + message;
  return line;
}

// One fetch step; answers whether the folder was replaced.
Result<bool> fetch_folder(const Remote& remote, std::optional<std::int64_t> cloud_time,
                          const fs::path& folder, std::string_view object, bool is_save,
                          bool force) {
  if (!cloud_time) return false;
  if (auto local = local_time(folder); local && *cloud_time <= *local) return false;
  auto bytes = download_object(remote.url, remote.key, remote.bucket, object);
  if (!bytes) return fail(bytes.error());
  if (is_save && !force)
    if (auto allowed = guard_progress(Direction::fetch, *bytes, folder); !allowed)
      return fail(allowed.error());
  if (auto kept = restore::keep_before_replacing(
          is_save ? restore::FolderKind::save : restore::FolderKind::mods, folder,
          restore::before_supabase_fetch);
      !kept)
    return fail(kept.error());
  if (!is_save) {
    if (auto unpacked = archive::unpack_archive(*bytes, folder); !unpacked)
      return fail(unpacked.error());
    return true;
  }
  // The save is unpacked and fixed up beside the local one and only then swapped in, so that a
  // kill or a failure at any point leaves either the old save or the complete new one.
  auto staging = folders::begin_staging(folder);
  if (!staging) return fail(staging.error());
  auto ready = archive::unpack_archive(*bytes, staging->tree);
  if (ready) ready = folders::fix_up_save(staging->tree);
  if (!ready) {
    folders::abandon_staging(*staging);
    return fail(ready.error());
  }
  if (auto placed = folders::commit_staging(*staging, folder); !placed) return fail(placed.error());
  return true;
}

// One upload step; answers whether the folder was sent.
Result<bool> upload_folder(const Remote& remote, const fs::path& folder, std::string_view object,
                           bool is_save, bool force) {
  if (!has_metadata(folder)) return false;
  if (is_save && !force) {
    // No cloud save yet (or none that can be fetched) means nothing to protect.
    if (auto cloud = download_object(remote.url, remote.key, remote.bucket, object)) {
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
  auto bytes = archive::pack_folder(folder);
  if (!bytes) return fail(bytes.error());
  if (auto sent = upload_object(remote.url, remote.key, remote.bucket, object, *bytes); !sent)
    return fail(sent.error());
  return true;
}

}  // namespace

Result<std::string> supabase_pull(const SyncConfig& config, SyncTarget target, bool force) {
  if (auto checked = check_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  auto times = list_cloud_times(remote.url, remote.key, remote.bucket);
  if (!times) return fail(times.error());
  std::vector<std::string> messages;
  if (includes_save(target)) {
    auto fetched = fetch_folder(remote, times->save, *config.save_path, save_object, true, force);
    if (!fetched) return fail(fetched.error());
    if (*fetched) messages.emplace_back("Save fetched from Supabase.");
  }
  if (includes_mods(target)) {
    auto fetched = fetch_folder(remote, times->mods, *config.mods_path, mods_object, false, force);
    if (!fetched) return fail(fetched.error());
    if (*fetched) messages.emplace_back("Mods fetched from Supabase.");
  }
  return joined(messages, "Nothing new to fetch \u2013 you already have the latest version.");
}

Result<std::string> supabase_push(const SyncConfig& config, SyncTarget target, bool force) {
  if (auto checked = check_paths(config); !checked) return fail(checked.error());
  auto remote = remote_of(config);
  std::vector<std::string> messages;
  if (includes_save(target)) {
    auto sent = upload_folder(remote, *config.save_path, save_object, true, force);
    if (!sent) return fail(sent.error());
    if (*sent) messages.emplace_back("Save uploaded to Supabase.");
  }
  if (includes_mods(target)) {
    auto sent = upload_folder(remote, *config.mods_path, mods_object, false, force);
    if (!sent) return fail(sent.error());
    if (*sent) messages.emplace_back("Mods uploaded to Supabase.");
  }
  return joined(messages, "No local folders to upload.");
}

}  // namespace quindle::supabase
