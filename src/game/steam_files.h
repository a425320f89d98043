#pragma once

// Steam's own text files (libraryfolders.vdf, appmanifest_<id>.acf), read without a Steam client.
// They are KeyValues text that Steam writes and users sometimes edit, so the reading is tolerant:
// it takes what it can and never fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::game {

// One key of KeyValues text: either a text value or a block of keys.
struct SteamKey {
  std::string name;
  std::string value;
  std::vector<SteamKey> keys;  // the block's keys, in file order
  bool block = false;
};

// The top-level keys of KeyValues text: quoted or bare tokens, backslash escapes inside quotes,
// "//" comments and [$CONDITION] tags (skipped). Reading stops where the text stops making sense;
// blocks left open are closed, and blocks nested deeper than 64 are left out.
std::vector<SteamKey> read_steam_keys(std::string_view text);

// The first key of that name, compared without regard to ASCII case as Steam does; null when none.
const SteamKey* find_key(const std::vector<SteamKey>& keys, std::string_view name);

// The library folders a libraryfolders.vdf text lists, in file order: the current form
// ("libraryfolders" { "0" { "path" "..." } }) and the older one ("LibraryFolders" { "1" "..." }).
std::vector<std::string> library_folders_in(std::string_view vdf_text);

// What an appmanifest_<id>.acf text says of a game.
struct AppManifest {
  std::string install_dir;  // the game's folder name below steamapps/common; may be empty
  bool installed = false;   // StateFlags has the "fully installed" bit
};
// Nothing when the text holds no "AppState" block.
std::optional<AppManifest> app_manifest_in(std::string_view acf_text);

}  // namespace quindle::game
