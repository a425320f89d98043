/*
 * Puts a chosen restore point back, over its local folder or as the bucket's save object, and
 * answers with a sentence for the user. The point is looked up and its archive read first, then
 * its side picks the way. Either way, what is there now is kept as a new point before it is
 * replaced, and a failure to keep it ends the restore.
 */
#include "restore/restore_point.h"

#include "archive/archive.h"
#include "folders/swap.h"
#include "folders/user_lock.h"
#include "restore/restore.h"
#include "supabase/storage_client.h"

namespace quindle::restore {
namespace fs = std::filesystem;

namespace {

Result<std::string> upload_cloud_point(const SyncConfig& config, const RestorePoint& point,
                                       const std::string& archive) {
  if (!config.supabase_url || !config.supabase_key || !config.bucket_name)
    return fail("Supabase is not configured");
  const auto& url = *config.supabase_url;
  const auto& key = *config.supabase_key;
  const auto& bucket = *config.bucket_name;
  // No cloud save now (or none that can be fetched) means nothing to keep.
  if (auto current = supabase::download_object(url, key, bucket, supabase::save_object)) {
    auto kept = keep_archive_point(FolderKind::save, point.path, cloud_save_before_upload, *current,
                                   std::nullopt);
    if (!kept) return fail(kept.error());
  }
  // If this fails, the point kept above stays listed.
  if (auto sent = supabase::upload_object(url, key, bucket, supabase::save_object, archive); !sent)
    return fail(sent.error());
  return "Cloud save restored from " + shown_time(point.when) + ".";
}

}  // namespace

Result<std::string> restore_point(const SyncConfig& config, std::string_view id) {
  // Looked up before locking, so an unknown id fails without waiting.
  auto point = find_restore_point(id);
  if (!point) return fail(point.error());
  // A restore replaces a folder like a fetch does, so it waits for a running fetch or upload.
  auto lock = folders::lock_user_folders();
  if (!lock) return fail(lock.error());
  // Held in memory before anything is kept, because keeping can drop the oldest point: with 20
  // save points, restoring the oldest could remove it.
  auto archive = read_point_archive(*point);
  if (!archive) return fail(archive.error());
  if (is_cloud_point(*point)) return upload_cloud_point(config, *point, *archive);

  fs::path target = platform::path_from_utf8(point->path);
  bool is_save = point->folder == FolderKind::save;
  // Comes before keeping, so the new point holds the folder as recovery leaves it.
  folders::recover_leftovers(target, *lock);
  if (auto kept = keep_before_replacing(point->folder, target, before_restore); !kept)
    return fail(kept.error());
  if (auto unpacked = archive::unpack_archive(*archive, target); !unpacked)
    return fail(unpacked.error());
  return std::string(is_save ? "Save" : "Mods") + " restored from " + shown_time(point->when) + ".";
}

}  // namespace quindle::restore
