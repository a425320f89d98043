/*
 * Builds the user's folders from environment variables, without checking that they exist. The
 * settings and data roots share one lookup, with HOME as the fallback. The startup folder passes a
 * failed root on to its caller, while the Steam list just leaves that candidate out.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/utf8.h"
#include "platform/linux_common.h"
#include "platform/os_error.h"
#include "platform/places.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// XDG base folders: the variable when set and non-empty, else a folder below HOME. A value that is
// not UTF-8 counts as not set, as it could not be shown or passed on intact.
Result<fs::path> xdg_dir(const char* variable, const char* below_home) {
  if (auto value = env_value(variable); !value.empty() && is_valid_utf8(value))
    return fs::path(value);
  auto home = env_value("HOME");
  if (home.empty() || !is_valid_utf8(home)) return fail("HOME not set");
  return fs::path(home) / below_home;
}

}  // namespace

Result<fs::path> home_folder() {
  auto home = env_value("HOME");
  if (home.empty() || !is_valid_utf8(home)) return fail("HOME not set");
  return fs::path(home);
}

Result<fs::path> config_root() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

Result<fs::path> data_root() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

Result<fs::path> startup_folder() {
  auto root = config_root();
  if (!root) return root;
  return *root / "autostart";
}

Result<fs::path> program_beside_this_one(std::string_view name) {
  std::error_code error;
  // The link names the running executable, so the answer depends on neither argv[0] nor the
  // working folder.
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error_text(error));
  return self.parent_path() / name;
}

std::optional<fs::path> local_low_folder() { return std::nullopt; }

std::vector<fs::path> steam_folders() {
  std::vector<fs::path> folders;
  if (auto data = data_root()) folders.push_back(*data / "Steam");
  auto home = env_value("HOME");
  // With XDG_DATA_HOME set the list can already hold one folder here, which is still worth
  // answering.
  if (home.empty() || !is_valid_utf8(home)) return folders;
  for (auto below : {".local/share/Steam", ".steam/steam",
                     ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
    auto folder = fs::path(home) / below;
    // Without XDG_DATA_HOME the data root is ~/.local/share, so the first candidate is already
    // listed and must not appear twice.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  return folders;
}

}  // namespace quindle::platform
