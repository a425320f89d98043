#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace quindle::game {

// What in the settings looks unlike the game's own folders, as texts to show beside the answer
// that they were saved: a save folder one level above the player's folder, a save folder that
// holds no save slots but other things, a mods folder that is not the Mods folder beside the game.
// Never a refusal; empty when nothing looks wrong. Unset and empty paths are not looked at.
std::vector<std::string> settings_warnings(const SyncConfig& config);

}  // namespace quindle::game
