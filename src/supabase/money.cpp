/*
 * Pulls one number, the root object's LifetimeEarnings, out of a save folder's Money.json, and
 * rounds such a number to whole-number text. read_lifetime_earnings chooses the files,
 * earnings_of_file loads one whole, and lifetime_earnings_in streams its text through MoneyReader,
 * whose callbacks end the parse by returning false. A file that is absent, unreadable, malformed
 * or without the member comes out as an empty optional, so callers cannot tell these cases apart.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "supabase/progress_guard.h"

namespace quindle::supabase {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view earnings_member = "LifetimeEarnings";

// Follows the parse and keeps only the root object's LifetimeEarnings member, so that a second
// occurrence of it can be told apart from one that repeats somewhere deeper.
class MoneyReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<double> value;
  int occurrences = 0;

  bool null() override { return scalar(std::nullopt, true); }
  bool boolean(bool) override { return scalar(std::nullopt, false); }
  bool number_integer(number_integer_t number) override {
    return scalar(static_cast<double>(number), true);
  }
  bool number_unsigned(number_unsigned_t number) override {
    return scalar(static_cast<double>(number), true);
  }
  bool number_float(number_float_t number, const string_t&) override {
    return scalar(number, true);
  }
  bool string(string_t&) override { return scalar(std::nullopt, false); }
  bool binary(binary_t&) override { return scalar(std::nullopt, false); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  // Depth 1 is directly inside the root object. In {"LifetimeEarnings": 5, "a":
  // {"LifetimeEarnings": 7}} the second key arrives at depth 2 and is passed over, leaving 5; a
  // second one at depth 1 returns false and ends the parse.
  bool key(string_t& name) override {
    if (depth_ == 1 && name == earnings_member) {
      ++occurrences;
      awaiting_value_ = true;
    }
    return occurrences <= 1;
  }
  // Makes malformed text end sax_parse with false instead of an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value of the member's own: a number, or null for none; any other kind fails the decode.
  bool scalar(std::optional<double> number, bool acceptable) {
    // A scalar at depth 0 is the whole document, such as a bare 5, and is refused.
    if (depth_ == 0) return false;
    if (!awaiting_value_) return true;
    awaiting_value_ = false;
    value = number;
    return acceptable && (!number || std::isfinite(*number));
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
    // The member's value may not be an object or array. Let in, it would leave awaiting_value_
    // set, and the first scalar inside it would be taken for the earnings.
    if (awaiting_value_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool awaiting_value_ = false;
};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return bytes;
}

std::optional<double> earnings_of_file(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  return lifetime_earnings_in(*bytes);
}

}  // namespace

std::optional<double> lifetime_earnings_in(std::string_view money_json) {
  // The JSON reader would skip a byte-order mark; the game's files never carry one.
  if (money_json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  MoneyReader reader;
  bool decoded = false;
  try {
    // The final argument asks for strict parsing: text after the root object's closing brace fails
    // the decode too.
    decoded =
        nlohmann::json::sax_parse(money_json, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!decoded || reader.occurrences > 1) return std::nullopt;
  return reader.value;
}

std::optional<double> read_lifetime_earnings(const fs::path& folder) {
  // The folder's own number wins even when a slot holds a larger one; slots count only when it
  // yields none.
  if (auto own = earnings_of_file(folder / "Money.json")) return own;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  // Slots at 100 and 250 beside an unreadable one give 250. A listing that fails midway keeps the
  // best found so far.
  std::optional<double> best;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    const auto& entry = *entries;
    if (!entry.path().filename().string().starts_with("SaveGame_")) continue;
    std::error_code kind_error;
    if (!entry.is_directory(kind_error)) continue;
    auto slot = earnings_of_file(entry.path() / "Money.json");
    if (slot && (!best || *slot > *best)) best = slot;
  }
  return best;
}

// Rounds halves to the even neighbour: 2.5 gives "2", 3.5 gives "4", and -0.5 goes from floor -1
// up to "0".
std::string earnings_figure(double value) {
  double whole = std::floor(value);
  double rest = value - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  // Also catches negative zero, which the format would print as "-0".
  if (whole == 0.0) return "0";
  // The largest double has 309 digits before the point, so sign and terminator fit as well.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", whole);
  return text;
}

}  // namespace quindle::supabase
