#pragma once

#include <filesystem>

#include "common/result.h"

namespace quindle::platform {

// What the link at path points to, as it was written. Fails with the OS error text, also when
// path is no link.
Result<std::filesystem::path> link_target(const std::filesystem::path& path);

}  // namespace quindle::platform
