/*
 * Replaces a target by renaming: a caller begins a staging folder, fills it, then either commits
 * it over the target or abandons it.
 */
#include "archive/staging.h"

#include "platform/platform.h"

namespace quindle::archive {
namespace fs = std::filesystem;
namespace {

fs::path parent_of(const fs::path& target) {
  auto parent = target.parent_path();
  // A bare name such as "save" has an empty parent path, so "." stands in for it.
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

Result<fs::path> begin_staging(const fs::path& target) {
  return platform::make_private_dir(parent_of(target), ".quindle_staging_");
}

Result<void> commit_staging(const fs::path& staging, const fs::path& target) {
  std::error_code error;
  // Links are not followed, so even a dangling link at the target counts as existing and is itself
  // moved aside.
  bool exists = fs::exists(fs::symlink_status(target, error));
  fs::path aside;
  if (exists) {
    auto holder = platform::make_private_dir(parent_of(target), ".quindle_old_");
    if (!holder) return fail(holder.error());
    aside = *holder / "old";
    fs::rename(target, aside, error);
    if (error) {
      fs::remove(*holder, error);
      return fail(platform::error_text(error));
    }
  }
  fs::rename(staging, target, error);
  if (error) {
    auto text = platform::error_text(error);
    if (exists) {
      std::error_code ignored;
      fs::rename(aside, target, ignored);
      fs::remove(aside.parent_path(), ignored);
    }
    return fail(text);
  }
  // The new target is already in place, so failing to delete the old one does not fail the commit.
  if (exists) fs::remove_all(aside.parent_path(), error);
  return {};
}

void abandon_staging(const fs::path& staging) {
  std::error_code ignored;
  fs::remove_all(staging, ignored);
}

}  // namespace quindle::archive
