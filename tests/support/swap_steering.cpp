#include "support/swap_steering.h"

#include <string>

#include "folders/swap.h"
#include "platform/path_text.h"
#include "support/os.h"

namespace quindle::test {
namespace fs = std::filesystem;

namespace {

bool is_staging_folder(const fs::path& path) {
  return platform::path_text(path.filename()).starts_with(folders::staging_prefix);
}

// The path below the staged tree of the staging folder it lies in; empty when it lies in none.
fs::path below_staged_tree(const fs::path& path) {
  fs::path below;
  bool in_staging = false;
  bool in_tree = false;
  for (const auto& part : path) {
    if (in_tree) {
      below /= part;
    } else if (in_staging) {
      in_tree = part == "tree";
      in_staging = in_tree;
    } else {
      in_staging = platform::path_text(part).starts_with(folders::staging_prefix);
    }
  }
  return below;
}

}  // namespace

void take_two_renames(FaultyDisk& disk, BetweenRenames between) {
  disk.refuse_exchange();
  if (between == BetweenRenames::nothing) return;
  // The second rename moves the staged tree out of its staging folder, which by then holds the old
  // tree set aside.
  disk.before(DiskOp::rename_path, [&disk, between](const std::vector<fs::path>& paths) {
    const auto& from = paths[0];
    if (from.filename() != "tree" || !is_staging_folder(from.parent_path())) return;
    std::error_code error;
    if (!fs::exists(from.parent_path() / "old", error)) return;
    if (between == BetweenRenames::kill) kill_self();
    disk.fail(DiskOp::rename_path, "stopped between renames", platform::path_text(from), 1);
  });
}

void steer_swaps_from_environment() {
  if (get_env("QUINDLE_SEAM_NO_EXCHANGE").value_or("") != "1") return;
  auto action = get_env("QUINDLE_SEAM_BETWEEN_RENAMES").value_or("");
  auto between = action == "kill"   ? BetweenRenames::kill
                 : action == "fail" ? BetweenRenames::fail
                                    : BetweenRenames::nothing;
  // Lives as long as the process; nothing puts the system's disk back.
  static FaultyDisk disk;
  take_two_renames(disk, between);
  static platform::DiskInUse in_use(disk);
}

SwapTracer::SwapTracer() {
  disk_.before(
      DiskOp::make_private_dir,
      [this](const std::vector<fs::path>&) {
        std::lock_guard lock(mutex_);
        ++trace_.stagings;
      },
      folders::staging_prefix);
  disk_.before(
      DiskOp::flush_files,
      [this](const std::vector<fs::path>& files) {
        std::lock_guard lock(mutex_);
        ++trace_.flushes;
        for (const auto& file : files) trace_.flushed_files.push_back(below_staged_tree(file));
      },
      folders::staging_prefix);
}

SwapTrace SwapTracer::trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

}  // namespace quindle::test
