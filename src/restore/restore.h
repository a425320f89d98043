#pragma once

// The restore room: restore points, kept (keep.cpp), listed (list.cpp), put back (put_back.cpp)
// and thinned (retention.cpp), over their files (point_files.h); it knows no storage service.
// Uses game, archive, folders, settings, platform and common.
//
// Restore points: before anything replaces a player's folder or a cloud copy, what it replaces is
// kept with a small record in the user's data folder, so every replacement has a way back. A
// folder is kept as a tree of hard links where the data folder shares its file system (the old
// tree is removed by the replacement right after, so the point is then the files' only name),
// else as a ZIP; a bucket's object as the archive it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/folder_kind.h"
#include "common/progress.h"
#include "common/result.h"
#include "folders/swap.h"
#include "folders/tree.h"
#include "platform/disk.h"

namespace quindle::restore {

// Why a point was kept; the texts are shown to the user.
constexpr auto before_cloud_fetch = "before fetch from cloud";
constexpr auto before_supabase_fetch = "before fetch from Supabase";
constexpr auto before_restore = "before restore";
// A cloud copy replaced by an upload; older points of the bucket's Save.zip carry the second.
constexpr auto before_upload = "before upload";
constexpr auto cloud_save_before_upload = "cloud save before upload";

constexpr int kept_save_points = 20;
constexpr int kept_mods_points = 3;
constexpr std::uint64_t kept_bytes = std::uint64_t{2} << 30;

// Whose copy a point keeps: this PC's folder, or a cloud copy, which restoring it puts back in
// the cloud: the cloud folder's subfolder, or the bucket's object.
enum class PointSide { local, cloud_folder, bucket };

struct RestorePoint {
  std::string id;
  FolderKind folder = FolderKind::save;
  PointSide side = PointSide::local;
  std::string path;  // the folder it was taken from (a cloud subfolder too), or "<bucket>/<object>"
  std::int64_t when = 0;  // seconds since 1970-01-01 UTC
  std::string why;
  std::uint64_t file_count = 0;
  std::uint64_t byte_size = 0;  // the files' own sizes, before compression
  std::optional<double> lifetime_earnings;
  // What the command that kept it needs to undo itself, kept as given (empty for none).
  std::string undo;
  // Its place in the order points are made, 1 for the first; 0 for points from before the order
  // was kept, which count as older than all others. The clock never decides which is newer.
  std::uint64_t seq = 0;
};

// "<data root>/Quindle/restore".
Result<std::filesystem::path> restore_folder();

// Keeps the tree at content (the old tree a replacement just set aside, which nothing writes to
// any more: its files become the point's; or, where only a part of the folder was replaced, that
// part's old content and the live folder around it, whose files the point copies or takes from
// older points but never shares) as the point of the folder at origin, then applies
// retention: each kind keeps its newest kept_save_points or kept_mods_points and at most
// kept_bytes, oldest dropped first, never the newest point of a folder. A file the folder's newest
// point holds unchanged is taken from there; the others get a name in the point (a copy when the
// file has other names already). A linked point whose kind is at its limit takes the tree of the
// oldest point of that kind, which goes first, so a failure then leaves one point fewer. The point
// (its folders' times included) is complete on disk before this answers; on failure nothing new is
// listed. Fails with the OS error text of the data folder or the packing; a point of a part is
// never packed, and fails with the text of the link that could not be made.
Result<RestorePoint> keep_restore_point(FolderKind folder, PointSide side,
                                        const std::filesystem::path& origin,
                                        const folders::ReplacedTree& content, std::string_view why,
                                        std::optional<double> lifetime_earnings,
                                        std::string_view undo = {});

// Keeps archive bytes that are already packed (the bucket's copy of a folder) as a point; bytes
// that are no readable archive are kept all the same, counted as no files.
Result<RestorePoint> keep_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                        std::string_view why, std::string_view archive,
                                        std::optional<double> lifetime_earnings);
Result<RestorePoint> keep_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                        std::string_view why, const platform::TempFile& archive,
                                        std::optional<double> lifetime_earnings);

// A point of an archive whose replacement is still to happen: its content is on disk, unlisted,
// until commit_point lists it (after the replacement) or abandon_point removes it.
struct PendingPoint {
  RestorePoint point;
};
Result<PendingPoint> stage_archive_point(FolderKind folder, PointSide side, std::string_view origin,
                                         std::string_view why, const platform::TempFile& archive,
                                         std::optional<double> lifetime_earnings);
Result<RestorePoint> commit_point(const PendingPoint& pending);
void abandon_point(const PendingPoint& pending);

// The tree of the newest point of the folder at origin, if that point is a tree.
std::optional<std::filesystem::path> newest_point_tree(FolderKind folder, PointSide side,
                                                       const std::filesystem::path& origin);

// How a copy over the folder at target, whose old tree becomes a restore point after the swap,
// takes the old tree's files: only where the folder's newest point holds them too.
folders::CopyOptions copy_keeping_old_tree(FolderKind folder, PointSide side,
                                           const std::filesystem::path& target);

// Every complete point, newest first. A missing restore folder is an empty list.
Result<std::vector<RestorePoint>> list_restore_points();

// The point with that id, or "No such restore point" (also for an id of the wrong shape).
Result<RestorePoint> find_restore_point(std::string_view id);

// The archive bytes of a point.
Result<std::string> read_point_archive(const RestorePoint& point);

// Replaces target, through the staged replacement, by exactly what the point holds: a tree's
// files with their content, permissions and times, its folders (empty ones too) with theirs; an
// archive unpacked, read in pieces. finish runs as for any replacement (its after_swap keeping
// what the restore replaced). Reports each file to progress and stops when it asks
// (cancelled_error), the target then as it was.
Result<void> put_back(const RestorePoint& point, const std::filesystem::path& target,
                      const folders::Finish& finish = {}, Progress& progress = no_progress());

// Whether restoring the point puts a cloud copy back rather than a local folder.
bool is_cloud_point(const RestorePoint& point);

}  // namespace quindle::restore
