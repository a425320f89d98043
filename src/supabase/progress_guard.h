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

// The LifetimeEarnings number of one Money.json text, or nothing when the text is not exactly one
// JSON object (space, tab, CR and LF only around it; no byte-order mark), names the member twice,
// or holds no number there.
std::optional<double> lifetime_earnings_in(std::string_view money_json);

// The earnings of a save folder: its own Money.json when that holds a number, else the largest of
// its "SaveGame_" slot folders' Money.json numbers; nothing when none is found.
std::optional<double> read_lifetime_earnings(const std::filesystem::path& folder);

// An earnings figure as shown to the user: rounded half to even, plain decimal digits.
std::string earnings_figure(double value);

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
