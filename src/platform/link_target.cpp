/*
 * Reads where a symbolic link points without following it: symlink_status looks at the link
 * itself, so a dangling link still gives its target.
 */
#include "platform/link_target.h"

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace quindle::platform {

Result<fs::path> link_target(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error)))
    return fail(error ? error_text(error) : path_text(path) + " is no link");
  auto target = fs::read_symlink(path, error);
  if (error) return fail(error_text(error));
  return target;
}

}  // namespace quindle::platform
