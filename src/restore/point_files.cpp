// The points on disk: ids, their files, their records.
#include "restore/point_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "folders/swap.h"
#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::restore::detail {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t id_digits = 15;
constexpr std::size_t id_hex = 8;

constexpr std::string_view side_word(PointSide side) {
  return side == PointSide::local ? "local" : side == PointSide::bucket ? "bucket" : "cloud_folder";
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

}  // namespace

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

fs::path tree_folder(const fs::path& folder, const std::string& id) { return folder / id; }

fs::path archive_file(const fs::path& folder, const std::string& id) {
  return folder / (id + ".zip");
}
fs::path record_file(const fs::path& folder, const std::string& id) {
  return folder / (id + ".json");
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

}  // namespace quindle::restore::detail
