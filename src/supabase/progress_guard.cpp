#include "supabase/progress_guard.h"

#include <cstdint>

#include "archive/archive.h"
#include "game/money.h"

namespace quindle::supabase {

namespace fs = std::filesystem;

namespace {

// Like the game's own files, a Money.json is a few hundred bytes; a bigger one is no save's.
constexpr std::uint64_t money_file_limit = 1024 * 1024;
constexpr std::string_view money_file = "Money.json";
constexpr std::string_view slot_prefix = "SaveGame_";

// Money.json itself, or SaveGame_*/Money.json: the files read_lifetime_earnings looks at.
bool is_money_file(std::string_view path) {
  if (path == money_file) return true;
  auto slash = path.find('/');
  return slash != std::string_view::npos && path.starts_with(slot_prefix) &&
         path.substr(slash + 1) == money_file;
}

// The cloud save's earnings, read from the archive in memory the way read_lifetime_earnings reads
// a folder: its own Money.json when that holds a number, else the best slot's.
template <class Archive>
std::optional<double> archive_lifetime_earnings(const Archive& archive) {
  auto files = archive::read_archive_files(archive, is_money_file, money_file_limit);
  if (!files) return std::nullopt;
  if (auto own = files->find(std::string(money_file)); own != files->end() && own->second)
    if (auto earnings = game::lifetime_earnings_in(*own->second)) return earnings;
  std::optional<double> best;
  for (const auto& [path, content] : *files) {
    if (path == money_file || !content) continue;
    auto earnings = game::lifetime_earnings_in(*content);
    if (earnings && (!best || *earnings > *best)) best = earnings;
  }
  return best;
}

std::string refusal(Direction direction, double local, double cloud) {
  std::string figures = "\n\nYour lifetime earnings: " + game::earnings_figure(local) +
                        "\nCloud lifetime earnings: " + game::earnings_figure(cloud) + "\n\n";
  if (direction == Direction::fetch)
    return "PROGRESS_WARNING:The cloud save appears to be behind your local save." + figures +
           "Fetching would overwrite your more advanced local save.";
  return "PROGRESS_WARNING:Your local save appears to be behind the cloud version." + figures +
         "Uploading would overwrite a more advanced save.";
}

template <class Archive>
Result<void> guard(Direction direction, const Archive& cloud_archive, const fs::path& save_path) {
  auto cloud = archive_lifetime_earnings(cloud_archive);
  if (!cloud) return {};
  auto local = game::read_lifetime_earnings(save_path);
  if (!local) return {};
  bool refuse = direction == Direction::fetch ? *local > *cloud : *cloud > *local;
  if (refuse) return fail(refusal(direction, *local, *cloud));
  return {};
}

}  // namespace

Result<void> guard_progress(Direction direction, std::string_view cloud_archive,
                            const fs::path& save_path) {
  return guard(direction, cloud_archive, save_path);
}

Result<void> guard_progress(Direction direction, const platform::TempFile& cloud_archive,
                            const fs::path& save_path) {
  return guard(direction, cloud_archive, save_path);
}

}  // namespace quindle::supabase
