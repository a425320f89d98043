#pragma once

// What the game's own files say of a save's progress: the lifetime earnings in Money.json and
// the in-game day in Time.json, of the save folder itself or of its best "SaveGame_" slot.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace quindle::game {

constexpr std::string_view money_file = "Money.json";
constexpr std::string_view time_file = "Time.json";

// The LifetimeEarnings number of one Money.json text, or nothing when the text is not exactly one
// JSON object (space, tab, CR and LF only around it; no byte-order mark), names the member twice,
// or holds no number there.
std::optional<double> lifetime_earnings_in(std::string_view money_json);

// The in-game day of one Time.json text (ElapsedDays + 1, read by the same rules), or nothing
// when it holds no whole number of days.
std::optional<std::int64_t> game_day_in(std::string_view time_json);

struct SaveProgress {
  std::optional<double> lifetime_earnings;
  std::optional<std::int64_t> day;
};

// A save's files wherever they are kept (a folder, an archive): the names of its slot folders,
// and a file of a slot ("" for the save folder itself), nothing when it cannot be read.
struct SaveFiles {
  std::function<std::vector<std::string>()> slots;
  std::function<std::optional<std::string>(const std::string& slot, std::string_view name)> read;
};

// The save folder's own Money.json when it holds a number (with its own Time.json's day), else
// the slot with the largest earnings and its day; with no earnings anywhere, the latest day.
SaveProgress read_save_progress(const SaveFiles& files);
SaveProgress read_save_progress(const std::filesystem::path& folder);

// A save's progress as its archive tells it, read the way read_save_progress reads a folder (only
// the central directory and the Money.json and Time.json entries are read); nothing known of an
// archive that cannot be read.
SaveProgress archive_progress(std::string_view archive);
SaveProgress archive_progress(const platform::TempFile& archive);

// read_save_progress's earnings alone.
std::optional<double> read_lifetime_earnings(const std::filesystem::path& folder);

// An earnings figure as shown to the user: rounded half to even, plain decimal digits.
std::string earnings_figure(double value);

}  // namespace quindle::game
