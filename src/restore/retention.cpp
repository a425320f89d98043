// Thinning the points: what retention drops, and what killed keeps left behind.
#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "platform/disk.h"
#include "platform/path_text.h"
#include "restore/point_files.h"

namespace quindle::restore::detail {
namespace fs = std::filesystem;

namespace {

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

}  // namespace

// Oldest first: points beyond each folder's count, then any beyond the total size. The newest
// point of each folder, the one just kept among them, always stays.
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

}  // namespace quindle::restore::detail
