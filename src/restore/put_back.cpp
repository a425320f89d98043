// Putting a point back in a folder's place, through the staged replacement.
#include "archive/archive.h"
#include "folders/tree.h"
#include "platform/disk.h"
#include "restore/point_files.h"
#include "restore/restore.h"

namespace quindle::restore {
namespace fs = std::filesystem;
using namespace detail;

// Gives the point's content as one archive in memory, whichever way it is kept: a tree is packed
// anew on each call, a stored archive is read with archive_limit as its bound.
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
    // Looked up by the target's path with the point's own kind and side, so it can be a different
    // point from the one put back; empty when no tree point was kept for that path.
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
    // A read shorter than the piece ends the copy: 2.5 MiB takes reads of 1, 1 and 0.5 MiB, while
    // exactly 2 MiB takes a third read of 0 bytes, which appends nothing.
    if (!got || *got < piece.size()) break;
  }
  if (!copied) return copied;
  auto unpack = archive::unpacker(*copy, target, progress);
  if (!unpack) return fail(unpack.error());
  // Reached only once the whole archive is copied and the unpacker made, so an earlier failure
  // returns before the replacement starts.
  return folders::replace_folder(target, *unpack, finish, progress);
}

}  // namespace quindle::restore
