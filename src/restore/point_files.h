#pragma once

// How the restore room keeps its points on disk, shared by its parts (keep, list, put back,
// retention): in the restore folder, each point a record "<id>.json" beside its content, a tree
// "<id>" or an archive "<id>.zip"; names of work in progress begin with a dot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "restore/restore.h"

namespace quindle::restore::detail {

constexpr auto no_such_point = "No such restore point";
// A record is a few hundred bytes; a point's archive is bounded like a download of the same tree.
constexpr std::uint64_t record_limit = 1 << 20;
constexpr std::uint64_t archive_limit = std::uint64_t{2} << 30;

// Whether id has the shape of a point's id, which can name nothing outside the restore folder.
bool valid_id(std::string_view id);

std::filesystem::path tree_folder(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path archive_file(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path record_file(const std::filesystem::path& folder, const std::string& id);

std::string record_text(const RestorePoint& point);
// Nothing when the text is not a point's record.
std::optional<RestorePoint> parse_record(const std::string& text, const std::string& id);

bool is_tree_point(const std::filesystem::path& folder, const std::string& id);
// What a point takes on disk.
std::uint64_t stored_size(const std::filesystem::path& folder, const RestorePoint& point);

// A point not yet on disk, with a new id, made now.
RestorePoint new_point(FolderKind folder, PointSide side, std::string_view origin,
                       std::string_view why, std::optional<double> lifetime_earnings);
// Lists a point whose content is complete on disk, then applies retention; on failure the content
// goes again.
Result<RestorePoint> finish_point(const std::filesystem::path& place, RestorePoint point);
// Unlists a point and removes its content.
void drop_point(const std::filesystem::path& folder, const std::string& id);

// The newest point kept as a tree of the same folder as point, if any.
std::optional<std::filesystem::path> previous_tree(const std::filesystem::path& place,
                                                   const RestorePoint& point,
                                                   const std::vector<RestorePoint>& points);

// Drops what retention no longer keeps, and what killed keeps left behind.
void apply_retention(const std::filesystem::path& folder);

}  // namespace quindle::restore::detail
