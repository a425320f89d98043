#include "game/settings_checks.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "game/detect.h"
#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::game {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view slot_prefix = "SaveGame_";
// What the game's install folder holds beside Mods: the game and Unity's data folder.
constexpr std::string_view game_files[] = {"Schedule I.exe", "Schedule I_Data"};

bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> save_folder_warning(const fs::path& save) {
  auto entries = platform::list_with_status(save);
  if (!entries) return std::nullopt;
  bool holds_other_things = false;
  for (const auto& entry : *entries) {
    if (entry.name.starts_with(slot_prefix) && entry.status && entry.status->directory)
      return std::nullopt;
    // Hidden entries (the program's own staging among them) are nothing the player put there.
    if (!entry.name.starts_with('.')) holds_other_things = true;
  }
  for (const auto& player : player_save_folders(save))
    if (player.slot_count > 0)
      return "This looks like the folder above your save folder \u2013 pick " +
             platform::path_text(player.path);
  if (holds_other_things)
    return "The save folder holds no SaveGame_ folders but other things \u2013 pick the folder "
           "named after your Steam ID inside the game's Saves folder";
  return std::nullopt;
}

std::optional<std::string> mods_folder_warning(fs::path mods) {
  if (!mods.has_filename()) mods = mods.parent_path();
  bool named_mods = same_name(platform::path_text(mods.filename()), "Mods");
  bool beside_game = false;
  if (auto entries = platform::list_folder(mods.parent_path()))
    for (const auto& entry : *entries)
      for (auto game_file : game_files)
        beside_game = beside_game || same_name(entry.name, game_file);
  if (named_mods && beside_game) return std::nullopt;
  return std::string(
      "The mods folder is not the Mods folder next to the game \u2013 pick the Mods folder beside "
      "Schedule I.exe");
}

}  // namespace

// A folder setting that names nothing, or a file, is told where the other checks found nothing
// more telling to say.
// missing_hint follows the text only when nothing is there at all.
std::optional<std::string> missing_warning(const fs::path& folder, std::string_view what,
                                           std::string_view missing_hint = {}) {
  auto status = platform::file_status(folder);
  if (status && status->directory) return std::nullopt;
  if (status)
    return "The " + std::string(what) + " " + platform::path_text(folder) +
           " is a file, not a folder";
  return "The " + std::string(what) + " " + platform::path_text(folder) + " does not exist" +
         std::string(missing_hint);
}

std::vector<SettingWarning> settings_warnings(const SyncConfig& config) {
  std::vector<SettingWarning> warnings;
  auto check = [&](std::optional<std::string> SyncConfig::*setting, std::string_view what,
                   auto&& folder_warning) {
    const auto& value = config.*setting;
    if (!value || value->empty()) return;
    auto folder = platform::path_from_utf8(*value);
    auto warning = folder_warning(folder);
    if (!warning) warning = missing_warning(folder, what);
    if (warning) warnings.push_back({setting, std::move(*warning)});
  };
  check(&SyncConfig::save_path, "save folder", save_folder_warning);
  check(&SyncConfig::mods_path, "mods folder", mods_folder_warning);
  // The cloud folder itself is made by the first upload; the folder that holds it must be there.
  if (config.cloud_path && !config.cloud_path->empty()) {
    auto cloud = platform::path_from_utf8(*config.cloud_path);
    if (!cloud.has_filename()) cloud = cloud.parent_path();
    if (!platform::file_status(cloud))
      if (auto warning = missing_warning(cloud.parent_path(), "folder that holds the cloud folder",
                                         " \u2013 is the drive mounted?"))
        warnings.push_back({&SyncConfig::cloud_path, std::move(*warning)});
  }
  return warnings;
}

}  // namespace quindle::game
