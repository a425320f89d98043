#pragma once

// What the game's Money.json files say of a save's progress.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::game {

// The LifetimeEarnings number of one Money.json text, or nothing when the text is not exactly one
// JSON object (space, tab, CR and LF only around it; no byte-order mark), names the member twice,
// or holds no number there.
std::optional<double> lifetime_earnings_in(std::string_view money_json);

// The earnings of a save folder: its own Money.json when that holds a number, else the largest of
// its "SaveGame_" slot folders' Money.json numbers; nothing when none is found.
std::optional<double> read_lifetime_earnings(const std::filesystem::path& folder);

// An earnings figure as shown to the user: rounded half to even, plain decimal digits.
std::string earnings_figure(double value);

}  // namespace quindle::game
