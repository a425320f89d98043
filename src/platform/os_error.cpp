#include "platform/os_error.h"

#include "platform/path_text.h"

namespace quindle::platform {

std::string naming_path(const std::filesystem::path& path, const std::string& error) {
  auto named = path_text(path);
  return error.starts_with(named) ? error : named + ": " + error;
}

}  // namespace quindle::platform
