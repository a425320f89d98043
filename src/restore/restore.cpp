#include "restore/restore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <system_error>
#include <tuple>

#include "archive/archive.h"
#include "folders/folder_jobs.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::restore {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr auto no_such_point = "No such restore point";
constexpr std::size_t id_digits = 15;
constexpr std::size_t id_hex = 8;
// A record is a few hundred bytes; a point's archive is bounded like a download of the same tree.
constexpr std::uint64_t record_limit = 1 << 20;
constexpr std::uint64_t archive_limit = std::uint64_t{2} << 30;

// "<milliseconds, 15 digits>-<8 hex digits>": sorts by time as text and, being of a fixed shape
// from a small alphabet, can never name anything outside the restore folder.
bool valid_id(std::string_view id) {
  if (id.size() != id_digits + 1 + id_hex || id[id_digits] != '-') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == id_digits) continue;
    bool digit = c >= '0' && c <= '9';
    if (i < id_digits ? !digit : !(digit || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Points kept one after another by one process sort in that order even within a millisecond.
std::string new_id(std::int64_t millis) {
  static std::atomic<std::int64_t> last{0};
  auto previous = last.load();
  do {
    millis = std::max(millis, previous + 1);
  } while (!last.compare_exchange_weak(previous, millis));
  std::random_device random;
  std::uniform_int_distribution<unsigned> word(0, 0xffffffffu);
  char text[40];
  std::snprintf(text, sizeof text, "%015lld-%08x", static_cast<long long>(millis), word(random));
  return text;
}

fs::path tree_folder(const fs::path& folder, const std::string& id) { return folder / id; }

fs::path archive_file(const fs::path& folder, const std::string& id) {
  return folder / (id + ".zip");
}
fs::path record_file(const fs::path& folder, const std::string& id) {
  return folder / (id + ".json");
}

constexpr std::string_view side_word(PointSide side) {
  return side == PointSide::local ? "local" : side == PointSide::bucket ? "bucket" : "cloud_folder";
}

std::string record_text(const RestorePoint& point) {
  Json record = {{"id", point.id},
                 {"folder", folder_word(point.folder)},
                 {"side", side_word(point.side)},
                 {"path", point.path},
                 {"when", point.when},
                 {"why", point.why},
                 {"file_count", point.file_count},
                 {"byte_size", point.byte_size},
                 {"lifetime_earnings", nullptr},
                 {"undo", point.undo},
                 {"seq", point.seq}};
  if (point.lifetime_earnings) record["lifetime_earnings"] = *point.lifetime_earnings;
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<RestorePoint> parse_record(const std::string& text, const std::string& id) {
  auto record = Json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  RestorePoint point;
  point.id = id;
  auto folder = record.value("folder", Json());
  if (folder == "save")
    point.folder = FolderKind::save;
  else if (folder == "mods")
    point.folder = FolderKind::mods;
  else
    return std::nullopt;
  if (!record.value("path", Json()).is_string() || !record.value("why", Json()).is_string() ||
      !record.value("when", Json()).is_number_integer())
    return std::nullopt;
  point.path = record["path"].get<std::string>();
  point.why = record["why"].get<std::string>();
  point.when = record["when"].get<std::int64_t>();
  if (record.value("file_count", Json()).is_number_unsigned())
    point.file_count = record["file_count"].get<std::uint64_t>();
  if (record.value("byte_size", Json()).is_number_unsigned())
    point.byte_size = record["byte_size"].get<std::uint64_t>();
  if (record.value("lifetime_earnings", Json()).is_number())
    point.lifetime_earnings = record["lifetime_earnings"].get<double>();
  if (record.value("undo", Json()).is_string()) point.undo = record["undo"].get<std::string>();
  if (record.value("seq", Json()).is_number_unsigned())
    point.seq = record["seq"].get<std::uint64_t>();
  // Points from before sides were recorded kept only the bucket's save this way.
  auto side = record.value("side", Json());
  for (auto known : {PointSide::local, PointSide::cloud_folder, PointSide::bucket})
    if (side == side_word(known)) point.side = known;
  if (side.is_null() && point.why == cloud_save_before_upload) point.side = PointSide::bucket;
  return point;
}

bool is_tree_point(const fs::path& folder, const std::string& id) {
  auto status = platform::file_status(tree_folder(folder, id));
  return status && status->directory;
}

// What a point takes on disk; a linked tree is counted at its files' full size, since the linked
// files are its alone once the fetch has replaced the folder.
std::uint64_t stored_size(const fs::path& folder, const RestorePoint& point) {
  if (is_tree_point(folder, point.id)) return point.byte_size;
  auto status = platform::file_status(archive_file(folder, point.id));
  return status && status->regular ? status->size : 0;
}

// The record goes first, so a point is never listed without its content. A tree of links takes as
// long to remove as it has files, so it is set aside under a temporary name and removed after the
// answer (or, should the process end first, as a leftover by a later keep).
void drop_point(const fs::path& folder, const std::string& id) {
  ignore_failure(platform::remove_entry(record_file(folder, id)));
  ignore_failure(platform::remove_entry(archive_file(folder, id)));
  auto dropped = folder / ("." + id + ".dropped");
  if (platform::rename_path(tree_folder(folder, id), dropped))
    folders::remove_with_trash(dropped);
  else
    platform::remove_tree(tree_folder(folder, id));
}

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

RestorePoint new_point(FolderKind folder, PointSide side, std::string_view origin,
                       std::string_view why, std::optional<double> lifetime_earnings) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  RestorePoint point;
  point.id = new_id(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  point.folder = folder;
  point.side = side;
  point.path = std::string(origin);
  point.when = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  point.why = std::string(why);
  point.lifetime_earnings = lifetime_earnings;
  return point;
}

void apply_retention(const fs::path& folder);

// The record is written last, whole under a temporary name and renamed, so a point is listed
// only once its content is complete. On failure the content goes again. The point comes after
// every point already listed, whatever the clock says.
Result<RestorePoint> finish_point(const fs::path& place, RestorePoint point) {
  std::uint64_t last = 0;
  for (const auto& kept : list_restore_points().value_or(std::vector<RestorePoint>()))
    last = std::max(last, kept.seq);
  point.seq = last + 1;
  if (auto written =
          platform::write_file_atomically(record_file(place, point.id), record_text(point));
      !written) {
    drop_point(place, point.id);
    return fail(written.error());
  }
  apply_retention(place);
  return point;
}

// The newest point kept as a tree of the same folder, if any.
std::optional<fs::path> previous_tree(const fs::path& place, const RestorePoint& point,
                                      const std::vector<RestorePoint>& points) {
  for (const auto& kept : points)
    if (kept.folder == point.folder && kept.side == point.side && kept.path == point.path &&
        is_tree_point(place, kept.id))
      return tree_folder(place, kept.id);
  return std::nullopt;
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

// Oldest first: points beyond each folder's count, then any beyond the total size. The newest
// point, the one just kept, always stays.
// Temporary names (a tree being linked, a file being written) start with a dot. One an hour old
// was left by a keep that was killed; no keep takes that long.
void remove_leftovers(const fs::path& folder) {
  auto entries = platform::list_with_status(folder);
  if (!entries) return;
  auto hour_ago = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count() -
                  3600;
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with(".") || !entry.status || entry.status->mtime.seconds > hour_ago)
      continue;
    platform::remove_tree(folder / platform::name_path(entry.name));
  }
}

void apply_retention(const fs::path& folder) {
  remove_leftovers(folder);
  auto points = list_restore_points();
  if (!points || points->empty()) return;
  // The newest point of each folder always stays, the one just kept among them.
  std::set<std::string> newest;
  std::set<std::tuple<FolderKind, PointSide, std::string>> seen;
  for (const auto& point : *points)
    if (seen.insert({point.folder, point.side, point.path}).second) newest.insert(point.id);
  // Each kind keeps its own count and its own share of the disk: a large mods point never
  // pushes out a save point.
  for (auto kind : {FolderKind::save, FolderKind::mods}) {
    int limit = kind == FolderKind::save ? kept_save_points : kept_mods_points;
    int count = 0;
    std::vector<RestorePoint> kept;
    for (const auto& point : *points) {
      if (point.folder != kind) continue;
      if (++count > limit && !newest.contains(point.id))
        drop_point(folder, point.id);
      else
        kept.push_back(point);
    }
    std::uint64_t total = 0;
    for (const auto& point : kept) total += stored_size(folder, point);
    for (auto oldest = kept.rbegin(); total > kept_bytes && oldest != kept.rend(); ++oldest) {
      if (newest.contains(oldest->id)) continue;
      total -= std::min(total, stored_size(folder, *oldest));
      drop_point(folder, oldest->id);
    }
  }
}

}  // namespace

Result<fs::path> restore_folder() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "restore";
}

namespace {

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

Result<std::vector<RestorePoint>> list_restore_points() {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  std::vector<RestorePoint> points;
  if (!platform::file_status(*place)) return points;
  auto entries = platform::list_folder(*place);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    if (entry.directory || !entry.name.ends_with(".json")) continue;
    auto id = entry.name.substr(0, entry.name.size() - 5);
    if (!valid_id(id) ||
        (!platform::file_status(archive_file(*place, id)) && !is_tree_point(*place, id)))
      continue;
    auto text = platform::read_file(*place / platform::name_path(entry.name), record_limit);
    if (!text) continue;
    if (auto point = parse_record(*text, id)) points.push_back(*point);
  }
  // Newest first in the order the points were made; points from before the order was kept come
  // after every newer one, by their ids.
  std::sort(points.begin(), points.end(), [](const RestorePoint& a, const RestorePoint& b) {
    return a.seq != b.seq ? a.seq > b.seq : a.id > b.id;
  });
  return points;
}

Result<RestorePoint> find_restore_point(std::string_view id) {
  if (!valid_id(id)) return fail(no_such_point);
  auto points = list_restore_points();
  if (!points) return fail(points.error());
  for (const auto& point : *points)
    if (point.id == id) return point;
  return fail(no_such_point);
}

Result<std::string> read_point_archive(const RestorePoint& point) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  if (is_tree_point(*place, point.id)) return archive::pack_folder(tree_folder(*place, point.id));
  return platform::read_file(archive_file(*place, point.id), archive_limit);
}

Result<void> put_back(const RestorePoint& point, const fs::path& target,
                      const folders::Finish& finish, Progress& progress) {
  auto place = restore_folder();
  if (!place) return fail(place.error());
  if (is_tree_point(*place, point.id)) {
    folders::CopyOptions options;
    options.folder_times = true;
    options.old_tree_kept = static_cast<bool>(finish.after_swap);
    options.previous_point = newest_point_tree(point.folder, point.side, target);
    return folders::replace_with_copy(tree_folder(*place, point.id), target, finish, progress,
                                      options);
  }
  // A point's archive is read in pieces through a private copy, never whole in memory.
  auto copy = platform::make_temp_file(*place, ".restoring.");
  if (!copy) return fail(copy.error());
  auto from = platform::open_for_reading(archive_file(*place, point.id));
  if (!from) return fail(from.error());
  std::string piece(1 << 20, '\0');
  Result<void> copied;
  while (copied) {
    auto got = from->read(piece.data(), piece.size());
    if (!got) copied = fail(got.error());
    if (got && *got > 0) copied = copy->append(std::string_view(piece.data(), *got));
    if (!got || *got < piece.size()) break;
  }
  if (!copied) return copied;
  auto unpack = archive::unpacker(*copy, target, progress);
  if (!unpack) return fail(unpack.error());
  return folders::replace_folder(target, *unpack, finish, progress);
}

bool is_cloud_point(const RestorePoint& point) { return point.side != PointSide::local; }

}  // namespace quindle::restore
