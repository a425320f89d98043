#include "game/save_progress.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "archive/archive.h"
#include "game/save_fix_up.h"
#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::game {

namespace fs = std::filesystem;

namespace {

// Follows the parse and keeps only the root object's member of one name, so that a second
// occurrence of it can be told apart from one that repeats somewhere deeper.
class MemberReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit MemberReader(std::string_view member) : member_(member) {}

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
    if (depth_ == 1 && name == member_) {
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

  std::string_view member_;
  int depth_ = 0;
  bool awaiting_value_ = false;
};

// The game writes a few hundred bytes; a larger file is not one of its records.
constexpr std::uint64_t record_file_limit = 1 << 20;

// The member's number in one JSON text read by the game's strict rules (see lifetime_earnings_in).
std::optional<double> member_in(std::string_view json, std::string_view member) {
  // The JSON reader would skip a byte-order mark; the game's files never carry one.
  if (json.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the text; JSON has no place for a raw one.
  if (json.find('\0') != std::string_view::npos) return std::nullopt;
  MemberReader reader(member);
  bool decoded = false;
  try {
    decoded = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!decoded || reader.occurrences > 1) return std::nullopt;
  return reader.value;
}

std::optional<std::string> read_record_file(const fs::path& file) {
  auto bytes = platform::read_file(file, record_file_limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The progress one folder's own files tell: a slot's, or the save folder's own ("").
SaveProgress progress_in(const SaveFiles& files, const std::string& slot) {
  SaveProgress progress;
  if (auto money = files.read(slot, money_file))
    progress.lifetime_earnings = lifetime_earnings_in(*money);
  if (auto time = files.read(slot, time_file)) progress.day = game_day_in(*time);
  return progress;
}

}  // namespace

std::optional<double> lifetime_earnings_in(std::string_view money_json) {
  return member_in(money_json, "LifetimeEarnings");
}

std::optional<std::int64_t> game_day_in(std::string_view time_json) {
  auto elapsed = member_in(time_json, "ElapsedDays");
  // A count of whole days: anything else is not the game's.
  if (!elapsed || *elapsed < 0 || *elapsed > 1e9 || std::floor(*elapsed) != *elapsed)
    return std::nullopt;
  return static_cast<std::int64_t>(*elapsed) + 1;
}

SaveProgress read_save_progress(const SaveFiles& files) {
  auto own = progress_in(files, "");
  if (own.lifetime_earnings) return own;
  // The most advanced slot stands for the whole save; its day goes with its earnings.
  SaveProgress best;
  std::optional<std::int64_t> latest_day;
  for (const auto& slot : files.slots()) {
    auto progress = progress_in(files, slot);
    if (progress.day && (!latest_day || *progress.day > *latest_day)) latest_day = progress.day;
    if (progress.lifetime_earnings &&
        (!best.lifetime_earnings || *progress.lifetime_earnings > *best.lifetime_earnings))
      best = progress;
  }
  if (!best.lifetime_earnings) best.day = own.day ? own.day : latest_day;
  return best;
}

SaveProgress read_save_progress(const fs::path& folder) {
  SaveFiles files;
  files.slots = [&] {
    std::vector<std::string> names;
    if (auto slots = save_slots(folder))
      for (const auto& slot : *slots) names.push_back(platform::path_text(slot.filename()));
    return names;
  };
  files.read = [&](const std::string& slot, std::string_view name) {
    auto place = slot.empty() ? folder : folder / platform::name_path(slot);
    return read_record_file(place / name);
  };
  return read_save_progress(files);
}

std::optional<double> read_lifetime_earnings(const fs::path& folder) {
  return read_save_progress(folder).lifetime_earnings;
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

namespace {

bool is_progress_name(std::string_view name) { return name == money_file || name == time_file; }

// Money.json and Time.json themselves, or inside a "SaveGame_" slot folder: the files
// read_save_progress looks at.
bool is_progress_file(std::string_view path) {
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return is_progress_name(path);
  return path.starts_with(slot_prefix) && path.find('/', slash + 1) == std::string_view::npos &&
         is_progress_name(path.substr(slash + 1));
}

template <class Archive>
SaveProgress progress_in(const Archive& archive) {
  auto files = archive::read_archive_files(archive, is_progress_file, record_file_limit);
  if (!files) return {};
  SaveFiles save;
  save.slots = [&] {
    std::set<std::string> slots;
    for (const auto& [path, content] : *files)
      if (auto slash = path.find('/'); slash != std::string::npos)
        slots.insert(path.substr(0, slash));
    return std::vector<std::string>(slots.begin(), slots.end());
  };
  save.read = [&](const std::string& slot, std::string_view name) -> std::optional<std::string> {
    auto found = files->find(slot.empty() ? std::string(name) : slot + "/" + std::string(name));
    if (found == files->end() || !found->second) return std::nullopt;
    return *found->second;
  };
  return read_save_progress(save);
}

}  // namespace

SaveProgress archive_progress(std::string_view archive) { return progress_in(archive); }

SaveProgress archive_progress(const platform::TempFile& archive) { return progress_in(archive); }

}  // namespace quindle::game
