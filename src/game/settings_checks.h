#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace quindle::game {

// A text to show beside the answer that the settings were saved, and the setting it is about.
struct SettingWarning {
  std::optional<std::string> SyncConfig::*setting = nullptr;
  std::string text;
};

// What in the settings looks unlike the game's own folders: a save folder one level above the
// player's folder, a save folder that holds no save slots but other things, a mods folder that is
// not the Mods folder beside the game. Never a refusal; empty when nothing looks wrong. Unset and
// empty paths are not looked at.
std::vector<SettingWarning> settings_warnings(const SyncConfig& config);

}  // namespace quindle::game
