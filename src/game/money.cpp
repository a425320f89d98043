#include "game/money.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "game/save_fix_up.h"
#include "platform/platform.h"

namespace quindle::game {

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
  bool key(string_t& name) override {
    if (depth_ == 1 && name == earnings_member) {
      ++occurrences;
      awaiting_value_ = true;
    }
    return occurrences <= 1;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value of the member's own: a number, or null for none; any other kind fails the decode.
  bool scalar(std::optional<double> number, bool acceptable) {
    if (depth_ == 0) return false;
    if (!awaiting_value_) return true;
    awaiting_value_ = false;
    value = number;
    return acceptable && (!number || std::isfinite(*number));
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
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

// The game writes a few hundred bytes; a larger file is not a Money.json worth reading.
constexpr std::uint64_t money_file_limit = 1 << 20;

std::optional<double> earnings_of_file(const fs::path& file) {
  auto bytes = platform::read_file(file, money_file_limit);
  if (!bytes) return std::nullopt;
  return lifetime_earnings_in(*bytes);
}

}  // namespace

std::optional<double> lifetime_earnings_in(std::string_view money_json) {
  // The JSON reader would skip a byte-order mark; the game's files never carry one.
  if (money_json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the text; JSON has no place for a raw one.
  if (money_json.find('\0') != std::string_view::npos) return std::nullopt;
  MoneyReader reader;
  bool decoded = false;
  try {
    decoded =
        nlohmann::json::sax_parse(money_json, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!decoded || reader.occurrences > 1) return std::nullopt;
  return reader.value;
}

std::optional<double> read_lifetime_earnings(const fs::path& folder) {
  if (auto own = earnings_of_file(folder / "Money.json")) return own;
  auto slots = save_slots(folder);
  if (!slots) return std::nullopt;
  std::optional<double> best;
  for (const auto& slot_folder : *slots) {
    auto slot = earnings_of_file(slot_folder / "Money.json");
    if (slot && (!best || *slot > *best)) best = slot;
  }
  return best;
}

std::string earnings_figure(double value) {
  double whole = std::floor(value);
  double rest = value - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  if (whole == 0.0) return "0";
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", whole);
  return text;
}

}  // namespace quindle::game
