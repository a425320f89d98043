#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace quindle::supabase {

// Which save is about to be overwritten: fetch replaces the local save, upload the cloud one.
enum class Direction { fetch, upload };

// Compares the earnings of the local save with those inside the cloud save archive and fails
// with a "PROGRESS_WARNING:" refusal when the side about to be overwritten is ahead. Anything
// that goes wrong while looking lets the operation proceed.
Result<void> guard_progress(Direction direction, std::string_view cloud_archive,
                            const std::filesystem::path& save_path);
// The same with the cloud save archive in a file, of which only the central directory and the
// Money.json entries are read.
Result<void> guard_progress(Direction direction, const platform::TempFile& cloud_archive,
                            const std::filesystem::path& save_path);

}  // namespace quindle::supabase
