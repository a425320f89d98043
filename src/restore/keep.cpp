// Keeping a point: a tree of hard links to what a replacement set aside, or an archive.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "archive/archive.h"
#include "folders/folder_jobs.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "restore/point_files.h"
#include "restore/restore.h"

namespace quindle::restore {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Removes a file, a link or a whole folder below a point being made.
Result<void> remove_whole(const fs::path& path) {
  // Through the platform, which ends whatever names it meets (a device name, a case twin).
  if (!platform::remove_tree(path)) return fail(platform::path_text(path) + " cannot be removed");
  return {};
}

// Whether the previous point's file holds what the folder's file holds, judged by size and time.
bool same_file(const Result<platform::FileStatus>& file, const platform::FileStatus* kept) {
  return file && kept && kept->regular && kept->size == file->size && kept->mtime == file->mtime &&
         kept->mode == file->mode;
}

// One folder of the point: the folder's folder it gives second names to, the point's folder at
// the same place and the previous point's, if it holds one there. A destination that is not fresh
// holds a dropped point's tree: what it holds unchanged stays, and what the folder does not hold
// goes.
struct LinkJob {
  fs::path source;
  fs::path destination;
  std::optional<fs::path> previous;
  bool fresh = true;
  // A folder still in use, whose files may yet be written into: none of them gains a name in the
  // point.
  bool live = false;
  // The live folder's entries as listed before its part was replaced, instead of a new listing.
  const std::vector<folders::ListedEntry>* listed = nullptr;
};

std::vector<platform::DatedEntry> dated_entries(const std::vector<folders::ListedEntry>& listed) {
  std::vector<platform::DatedEntry> entries;
  entries.reserve(listed.size());
  for (const auto& entry : listed)
    entries.push_back({entry.name, entry.status.directory, entry.status});
  return entries;
}

// The point's count of files and bytes, added to from either thread, and each folder it holds with
// the time of the folder it stands for.
struct LinkedCount {
  std::atomic<std::uint64_t> files = 0;
  std::atomic<std::uint64_t> bytes = 0;
  std::mutex mutex;
  std::vector<std::pair<fs::path, platform::FileTime>> folder_times;  // guarded by mutex
  // Where only a part of a live folder was replaced: the part's place in it, which the point
  // takes from where the part's old content lies instead.
  std::optional<std::pair<fs::path, fs::path>> replaced_part;
};

// Gives every file of one folder a second name in the point. A file the previous point of the
// folder holds unchanged is taken from that point rather than from the folder, so the folder's
// file keeps its single name and a fetch may carry it into the new tree without the point then
// sharing it with the live folder. The folders below are left in below as jobs of their own or,
// without below, linked here in turn.
Result<void> link_folder(const LinkJob& job, LinkedCount& count, std::vector<LinkJob>* below) {
  auto entries = job.listed ? Result<std::vector<platform::DatedEntry>>(dated_entries(*job.listed))
                            : platform::list_with_status(job.source);
  if (!entries) return fail(entries.error());
  // The previous point is only looked at for a file the destination does not already hold.
  std::optional<folders::EntriesByName> kept;
  auto in_previous = [&](const std::string& name) -> const platform::FileStatus* {
    if (!job.previous) return nullptr;
    if (!kept) kept = folders::entries_by_name(*job.previous);
    return folders::entry_named(*kept, name);
  };
  if (below && !folders::names_are_separate(*entries)) below = nullptr;
  folders::EntriesByName held;
  if (!job.fresh) {
    auto listed = platform::list_with_link_status(job.destination);
    if (!listed) return fail(listed.error());
    std::set<std::string, std::less<>> wanted;
    for (const auto& entry : *entries) wanted.insert(entry.name);
    for (auto& entry : *listed) {
      if (!entry.status) return fail(entry.status.error());
      if (wanted.contains(entry.name)) {
        held.emplace(entry.name, *entry.status);
      } else if (auto removed = remove_whole(job.destination / platform::name_path(entry.name));
                 !removed) {
        return removed;
      }
    }
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    auto name = platform::name_path(entry.name);
    auto from = job.source / name;
    auto to = job.destination / name;
    const auto* had = folders::entry_named(held, entry.name);
    if (entry.directory) {
      bool reused = had && had->directory;
      if (had && !reused) {
        if (auto removed = remove_whole(to); !removed) return removed;
      }
      if (!reused) {
        if (auto made = platform::make_folders(to); !made) return made;
      }
      if (entry.status) {
        std::lock_guard lock(count.mutex);
        count.folder_times.emplace_back(to, entry.status->mtime);
      }
      LinkJob inner{from,    to,       std::nullopt,
                    !reused, job.live, job.listed ? &(*job.listed)[i].below : nullptr};
      if (job.live && count.replaced_part && from == count.replaced_part->first) {
        inner.source = count.replaced_part->second;
        inner.live = false;
        inner.listed = nullptr;
      }
      if (const auto* before = in_previous(entry.name); before && before->directory)
        inner.previous = *job.previous / name;
      if (below) {
        below->push_back(std::move(inner));
      } else if (auto linked = link_folder(inner, count, nullptr); !linked) {
        return linked;
      }
      continue;
    }
    count.files += 1;
    count.bytes += entry.status ? entry.status->size : 0;
    if (same_file(entry.status, had)) continue;
    if (had) {
      if (auto removed = remove_whole(to); !removed) return removed;
    }
    bool unchanged = same_file(entry.status, in_previous(entry.name));
    // A file with another name besides may be written through that one; the point keeps a copy.
    bool shared = job.live || (entry.status && entry.status->links > 1);
    auto kept = unchanged ? platform::hard_link(*job.previous / name, to)
                : shared  ? platform::copy_file(from, to)
                          : platform::hard_link(from, to);
    if (!kept) return kept;
  }
  return {};
}

Result<void> link_tree(LinkJob first, RestorePoint& point,
                       const std::optional<std::pair<fs::path, fs::path>>& replaced_part) {
  LinkedCount count;
  count.replaced_part = replaced_part;
  auto root = platform::file_status(first.source);
  if (!root) return fail(root.error());
  count.folder_times.emplace_back(first.destination, root->mtime);
  auto linked = folders::run_folder_jobs(
      std::move(first), [&](LinkJob job, auto& below) { return link_folder(job, count, &below); });
  point.file_count += count.files;
  point.byte_size += count.bytes;
  // Each link made in a folder moves its time, so the folders' own times go on last.
  for (const auto& [folder, time] : count.folder_times) {
    if (!linked) break;
    linked = platform::set_mtime(folder, time);
  }
  return linked;
}

// The tree of the point of the same folder that retention will drop once this point is listed,
// unlisted and moved to this point's temporary name, so that the new point needs links only for
// what changed since. Nothing when no such tree is dropped, or when it was taken from another
// folder: making it over would cost more than a new tree, and its removal would no longer wait
// for the answer.
std::optional<fs::path> take_dropped_tree(const fs::path& place, const RestorePoint& point,
                                          const std::vector<RestorePoint>& points,
                                          const std::optional<fs::path>& previous) {
  const RestorePoint* oldest = nullptr;
  int count = 0;
  for (const auto& kept : points) {
    if (kept.folder != point.folder) continue;
    oldest = &kept;
    ++count;
  }
  int limit = point.folder == FolderKind::save ? kept_save_points : kept_mods_points;
  if (!oldest || count < limit || oldest->path != point.path || oldest->side != point.side ||
      !is_tree_point(place, oldest->id))
    return std::nullopt;
  auto tree = tree_folder(place, oldest->id);
  if (previous && *previous == tree) return std::nullopt;
  if (!platform::remove_entry(record_file(place, oldest->id))) return std::nullopt;
  auto taken = place / ("." + point.id + ".reused");
  if (!platform::rename_path(tree, taken)) {
    drop_point(place, oldest->id);
    return std::nullopt;
  }
  return taken;
}

// A point made of hard links to the folder's files: nearly free, and the files stay whole because
// the replacement that follows gives the folder new files instead of rewriting these (a file the
// point shares with the folder has two names, and a fetch copies such a file afresh). Fails when
// the data folder lies on another file system than the folder, leaving nothing behind.
Result<RestorePoint> keep_linked_tree(const fs::path& place, const folders::ReplacedTree& content,
                                      RestorePoint point) {
  // The points as they stand, read once for both: a folder that cannot be listed has none.
  auto points = list_restore_points().value_or(std::vector<RestorePoint>());
  auto previous = previous_tree(place, point, points);
  auto taken = take_dropped_tree(place, point, points, previous);
  bool fresh = !taken;
  auto staging =
      taken ? Result<fs::path>(*taken) : platform::make_private_dir(place, "." + point.id + ".");
  if (!staging) return fail(staging.error());
  LinkJob first{content.tree, *staging, previous, fresh, false, nullptr};
  std::optional<std::pair<fs::path, fs::path>> replaced_part;
  if (!content.target.empty()) {
    first.source = content.target;
    first.live = true;
    if (content.listed) first.listed = &content.listed->entries;
    replaced_part.emplace(content.target / content.part, content.tree);
  }
  auto linked = link_tree(std::move(first), point, replaced_part);
  if (linked) linked = platform::rename_path(*staging, tree_folder(place, point.id));
  if (!linked) {
    platform::remove_tree(*staging);
    return fail(linked.error());
  }
  return finish_point(place, point);
}

// The point's archive file is written whole under a temporary name and renamed, like a record.
Result<RestorePoint> keep_archive(RestorePoint point, const Result<archive::ArchiveSize>& size,
                                  const std::function<Result<void>(const fs::path&)>& write) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  if (auto made = platform::make_folders(*place); !made) return fail(made.error());
  // A damaged archive is still what the cloud held; it is kept whole, its files uncounted.
  if (size) {
    point.file_count = size->files;
    point.byte_size = size->bytes;
  }
  if (auto written = write(archive_file(*place, point.id)); !written) return fail(written.error());
  return finish_point(*place, point);
}

// Copies the transfer file, read through its own handle (Windows lets no one else open it), under
// a temporary name beside `file` (a dot name, which a later keep tidies should the copy be cut
// short), flushes it and renames it into place.
Result<void> copy_atomically(const platform::TempFile& from, const fs::path& file) {
  auto part = file.parent_path() / ("." + platform::path_text(file.filename()) + ".part");
  auto out = platform::create_for_writing(part);
  if (!out) return fail(out.error());
  std::string piece(1 << 20, '\0');
  Result<void> copied;
  for (std::uint64_t offset = 0; copied && offset < from.size(); offset += piece.size()) {
    auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), from.size() - offset));
    copied = from.read_at(offset, piece.data(), length);
    if (copied) copied = out->write(piece.data(), length);
  }
  if (auto closed = out->close(); !closed && copied) copied = closed;
  if (copied) copied = platform::flush_files({part});
  if (copied) copied = platform::rename_path(part, file);
  if (!copied) ignore_failure(platform::remove_entry(part));
  return copied;
}

}  // namespace

Result<RestorePoint> keep_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                        std::string_view why, std::string_view archive,
                                        std::optional<double> lifetime_earnings) {
  return keep_archive(
      new_point(folder, side, origin, why, lifetime_earnings), archive::archive_size(archive),
      [&](const fs::path& file) { return platform::write_file_atomically(file, archive); });
}

Result<RestorePoint> keep_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                        std::string_view why, const platform::TempFile& archive,
                                        std::optional<double> lifetime_earnings) {
  return keep_archive(new_point(folder, side, origin, why, lifetime_earnings),
                      archive::archive_size(archive),
                      [&](const fs::path& file) { return copy_atomically(archive, file); });
}

Result<RestorePoint> keep_restore_point(FolderKind folder, PointSide side, const fs::path& origin,
                                        const folders::ReplacedTree& content, std::string_view why,
                                        std::optional<double> lifetime_earnings,
                                        std::string_view undo) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  if (auto made = platform::make_folders(*place); !made) return fail(made.error());
  auto point = new_point(folder, side, platform::path_text(origin), why, lifetime_earnings);
  point.undo = std::string(undo);
  auto linked = keep_linked_tree(*place, content, point);
  if (linked || !content.target.empty()) return linked;
  // Another file system (or one without hard links): the folder is packed instead.
  auto archive = archive::pack_folder(content.tree);
  if (!archive) return fail(archive.error());
  return keep_archive(point, archive::archive_size(*archive), [&](const fs::path& file) {
    return platform::write_file_atomically(file, *archive);
  });
}

Result<PendingPoint> stage_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                         std::string_view why, const platform::TempFile& archive,
                                         std::optional<double> lifetime_earnings) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  if (auto made = platform::make_folders(*place); !made) return fail(made.error());
  PendingPoint pending{new_point(folder, side, origin, why, lifetime_earnings)};
  if (auto size = archive::archive_size(archive)) {
    pending.point.file_count = size->files;
    pending.point.byte_size = size->bytes;
  }
  // Under a dot name until it is listed, so that a run cut short leaves only a leftover.
  auto staged = *place / ("." + pending.point.id + ".zip");
  if (auto copied = copy_atomically(archive, staged); !copied) return fail(copied.error());
  return pending;
}

Result<RestorePoint> commit_point(const PendingPoint& pending) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  auto moved = platform::rename_path(*place / ("." + pending.point.id + ".zip"),
                                     archive_file(*place, pending.point.id));
  if (!moved) return fail(moved.error());
  return finish_point(*place, pending.point);
}

void abandon_point(const PendingPoint& pending) {
  auto place = restore_folder();
  if (place) ignore_failure(platform::remove_entry(*place / ("." + pending.point.id + ".zip")));
}

std::optional<fs::path> newest_point_tree(FolderKind folder, PointSide side,
                                          const fs::path& origin) {
  auto place = restore_folder();
  if (!place) return std::nullopt;
  RestorePoint wanted;
  wanted.folder = folder;
  wanted.side = side;
  wanted.path = platform::path_text(origin);
  return previous_tree(*place, wanted, list_restore_points().value_or(std::vector<RestorePoint>()));
}

folders::CopyOptions copy_keeping_old_tree(FolderKind folder, PointSide side,
                                           const fs::path& target) {
  folders::CopyOptions options;
  options.old_tree_kept = true;
  options.previous_point = newest_point_tree(folder, side, target);
  return options;
}

}  // namespace quindle::restore
