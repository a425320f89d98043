#include "folders/swap.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "folders/swap_seam.h"
#include "platform/platform.h"

namespace quindle::folders {
namespace fs = std::filesystem;

namespace {

constexpr auto marker_name = "target";
constexpr auto tree_name = "tree";
constexpr auto old_name = "old";

// One spelling per folder, so the marker written by one command matches the target named by the
// next even when the setting was given with "..", "." or a trailing separator.
fs::path normal_target(const fs::path& target) {
  std::error_code error;
  auto absolute = fs::absolute(target, error);
  if (error) absolute = target;
  auto normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
    normal = normal.parent_path();
  return normal;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool is_real_directory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

std::string read_marker(const fs::path& wrapper) {
  std::ifstream in(wrapper / marker_name, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A kill while the marker was being written leaves a staging folder holding at most the marker's
// temporary file; nothing was staged in it yet, so it is safe to drop whatever its target was.
bool holds_only_partial_marker(const fs::path& wrapper) {
  auto entries = platform::list_folder(wrapper);
  if (!entries) return false;
  for (const auto& entry : *entries)
    if (!entry.name.starts_with(std::string(".") + marker_name + ".")) return false;
  return true;
}

void remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return fail(platform::error_text(error));
  return {};
}

}  // namespace

Result<Staging> begin_staging(const fs::path& target) {
  auto path = normal_target(target);
  // An empty path names no folder, as the OS would answer for it.
  if (target.empty()) return fail(platform::os_error_text(ENOENT));
  if (!path.has_filename() || !path.has_parent_path())
    return fail("cannot replace the folder " + target.string());
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(platform::error_text(error));
  auto wrapper = platform::make_private_dir(path.parent_path(), staging_prefix);
  if (!wrapper) return fail(wrapper.error());
  Staging staging{*wrapper, *wrapper / tree_name};
  if (auto marked =
          platform::write_file_atomically(staging.wrapper / marker_name, platform::path_text(path));
      !marked) {
    abandon_staging(staging);
    return fail(marked.error());
  }
  fs::create_directory(staging.tree, error);
  if (error) {
    abandon_staging(staging);
    return fail(platform::error_text(error));
  }
  return staging;
}

Result<void> commit_staging(const Staging& staging, const fs::path& target) {
  auto path = normal_target(target);
  if (auto flushed = platform::flush_file_system(staging.tree); !flushed) {
    abandon_staging(staging);
    return flushed;
  }
  if (!path_exists(path)) {
    auto moved = rename_path(staging.tree, path);
    abandon_staging(staging);
    return moved;
  }
  if (seam::exchange_allowed()) {
    auto exchanged = platform::exchange_paths(staging.tree, path);
    if (!exchanged) {
      abandon_staging(staging);
      return fail(exchanged.error());
    }
    if (*exchanged) {
      // The staging folder now holds the old tree.
      abandon_staging(staging);
      return {};
    }
  }
  // Without a one-step swap the path is empty between the two renames; the set-aside tree's place
  // inside the marked staging folder lets recover_leftovers put it back after a kill.
  auto old_tree = staging.wrapper / old_name;
  if (auto aside = rename_path(path, old_tree); !aside) {
    abandon_staging(staging);
    return aside;
  }
  auto placed = seam::between_renames();
  if (placed) placed = rename_path(staging.tree, path);
  if (!placed) {
    if (auto back = rename_path(old_tree, path); !back) return fail(placed.error());
    abandon_staging(staging);
    return placed;
  }
  abandon_staging(staging);
  return {};
}

void abandon_staging(const Staging& staging) {
  // The marker goes last, so a kill during the removal still leaves a folder recover_leftovers
  // recognises as ours.
  if (auto entries = platform::list_folder(staging.wrapper)) {
    for (const auto& entry : *entries)
      if (entry.name != marker_name) remove_tree(staging.wrapper / entry.name);
  }
  std::error_code error;
  fs::remove(staging.wrapper / marker_name, error);
  fs::remove(staging.wrapper, error);
}

void recover_leftovers(const fs::path& target) {
  auto path = normal_target(target);
  auto entries = platform::list_folder(path.parent_path());
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.directory || !entry.name.starts_with(staging_prefix)) continue;
    auto wrapper = path.parent_path() / entry.name;
    auto marker = read_marker(wrapper);
    if (marker.empty()) {
      if (holds_only_partial_marker(wrapper)) remove_tree(wrapper);
      continue;
    }
    if (marker != platform::path_text(path)) continue;
    if (!path_exists(path) && is_real_directory(wrapper / old_name)) {
      // Keep the staging folder (and with it the old tree) when the old tree cannot go back.
      if (!rename_path(wrapper / old_name, path)) continue;
    }
    abandon_staging({wrapper, wrapper / tree_name});
  }
}

}  // namespace quindle::folders
