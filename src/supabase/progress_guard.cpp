#include "supabase/progress_guard.h"

#include <chrono>
#include <system_error>

#include "archive/archive.h"
#include "platform/platform.h"

namespace quindle::supabase {

namespace fs = std::filesystem;

namespace {

// The temporary folder may be shared with other users, so the staging folder gets an
// unpredictable suffix after the millisecond count and is private to this user.
std::optional<fs::path> make_staging_folder(Direction direction) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string prefix = direction == Direction::fetch ? "quindle_pull_check_" : "quindle_check_";
  prefix += std::to_string(millis < 0 ? 0 : millis) + "_";
  auto parent = platform::temp_dir();
  auto folder = platform::make_private_dir(parent, prefix);
  if (!folder) {
    std::error_code ignored;
    fs::create_directories(parent, ignored);
    folder = platform::make_private_dir(parent, prefix);
  }
  if (!folder) return std::nullopt;
  return *folder;
}

std::string refusal(Direction direction, double local, double cloud) {
  std::string figures = "\n\nYour lifetime earnings: " + earnings_figure(local) +
                        "\nCloud lifetime earnings: " + earnings_figure(cloud) + "\n\n";
  if (direction == Direction::fetch)
    return "PROGRESS_WARNING:The cloud save appears to be behind your local save." + figures +
           "Fetching would overwrite your more advanced local save.";
  return "PROGRESS_WARNING:Your local save appears to be behind the cloud version." + figures +
         "Uploading would overwrite a more advanced save.";
}

}  // namespace

Result<void> guard_progress(Direction direction, std::string_view cloud_archive,
                            const fs::path& save_path) {
  auto staging = make_staging_folder(direction);
  if (!staging) return {};
  std::optional<double> cloud;
  if (archive::unpack_archive(cloud_archive, *staging)) cloud = read_lifetime_earnings(*staging);
  std::error_code ignored;
  fs::remove_all(*staging, ignored);
  if (!cloud) return {};
  auto local = read_lifetime_earnings(save_path);
  if (!local) return {};
  bool refuse = direction == Direction::fetch ? *local > *cloud : *cloud > *local;
  if (refuse) return fail(refusal(direction, *local, *cloud));
  return {};
}

}  // namespace quindle::supabase
