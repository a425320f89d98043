#pragma once

// Restore points: before anything replaces a player's folder, the folder as it was is kept with a
// small record in the user's data folder, so every replacement has a way back. The folder is kept
// as a tree of hard links where the data folder shares its file system (the old tree is removed
// by the replacement right after, so the point is then the files' only name), else as a ZIP.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quindle::restore {

enum class FolderKind { save, mods };

// Why a point was kept; the texts are shown to the user.
constexpr auto before_cloud_fetch = "before fetch from cloud";
constexpr auto before_supabase_fetch = "before fetch from Supabase";
constexpr auto before_restore = "before restore";
// A point holding the bucket's Save.zip as it was before an upload replaced it; restoring it
// uploads it again.
constexpr auto cloud_save_before_upload = "cloud save before upload";

constexpr int kept_save_points = 20;
constexpr int kept_mods_points = 3;
constexpr std::uint64_t kept_bytes = std::uint64_t{2} << 30;

struct RestorePoint {
  std::string id;
  FolderKind folder = FolderKind::save;
  std::string path;       // the folder it was taken from, or the bucket object for a cloud save
  std::int64_t when = 0;  // seconds since 1970-01-01 UTC
  std::string why;
  std::uint64_t file_count = 0;
  std::uint64_t byte_size = 0;  // the files' own sizes, before compression
  std::optional<double> lifetime_earnings;
};

// "<data root>/Quindle/restore".
Result<std::filesystem::path> restore_folder();

// Packs the folder at path and keeps it as a point, then drops the oldest points beyond the
// retention limits. A linked point whose folder kind is at its limit takes the tree of the
// oldest point of that kind, which goes first, so a failure then leaves one point fewer. The point
// is complete on disk before this answers; on failure nothing new is listed. Fails with the OS
// error text of the data folder or the packing.
Result<RestorePoint> keep_restore_point(FolderKind folder, const std::filesystem::path& path,
                                        std::string_view why,
                                        std::optional<double> lifetime_earnings);

// Keeps archive bytes that are already packed (the bucket's copy of a folder) as a point.
Result<RestorePoint> keep_archive_point(FolderKind folder, std::string_view origin,
                                        std::string_view why, std::string_view archive,
                                        std::optional<double> lifetime_earnings);

// The hook before a fetch replaces a local folder: keeps the folder as a point when it exists
// (with the save's lifetime earnings, as the progress guard reads them); does nothing when it
// does not. A failure means the folder must not be replaced.
Result<void> keep_before_replacing(FolderKind folder, const std::filesystem::path& path,
                                   std::string_view why);

// Every complete point, newest first. A missing restore folder is an empty list.
Result<std::vector<RestorePoint>> list_restore_points();

// The point with that id, or "No such restore point" (also for an id of the wrong shape).
Result<RestorePoint> find_restore_point(std::string_view id);

// The archive bytes of a point.
Result<std::string> read_point_archive(const RestorePoint& point);

// Whether restoring the point uploads it rather than replacing a local folder.
bool is_cloud_point(const RestorePoint& point);

// The point's time as the page shows times: "DD-MM-YYYY HH:MM", local time.
std::string shown_time(std::int64_t seconds);

}  // namespace quindle::restore
