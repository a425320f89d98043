// Finding the points: the restore folder and the records in it.
#include <algorithm>

#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"
#include "restore/point_files.h"
#include "restore/restore.h"

namespace quindle::restore {
namespace fs = std::filesystem;
using namespace detail;

Result<fs::path> restore_folder() {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  return *root / "Quindle" / "restore";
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

bool is_cloud_point(const RestorePoint& point) { return point.side != PointSide::local; }

}  // namespace quindle::restore
