#pragma once

// The game room: everything that reads the game's own files, and nothing else does: Money.json and
// Time.json (save_progress.h, in a folder or an archive), the save fix-up, the slot layout, and
// finding the folders (this header). Uses archive, folders, settings, platform and common.
//
// Finding the game's save folder and mods folder on this PC: in Windows' LocalLow folder, and in
// every Steam library (with Proton's prefix of the game on Linux), read from Steam's own files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::game {

// The game's Steam app id.
constexpr std::string_view steam_app_id = "3164500";

// Where a save folder was found.
enum class FoundIn {
  local_low,      // Windows' LocalLow folder
  proton_prefix,  // the game's Proton prefix in a Steam library
};

// One player's save folder: Saves/<SteamID64>.
struct SaveCandidate {
  std::filesystem::path path;
  FoundIn found_in = FoundIn::local_low;
  std::filesystem::path library;  // the Steam library of a Proton prefix; empty otherwise
  std::string steam_id;           // the folder's name
  std::size_t slot_count = 0;
  std::optional<std::int64_t> latest_save;  // the newest slot's time, whole seconds since 1970
};

// The Mods folder beside the game, in a library where Steam shows it installed. It need not exist
// yet: the mod loader makes it.
struct ModsCandidate {
  std::filesystem::path path;
  std::filesystem::path library;
  bool exists = false;
};

struct DetectedFolders {
  std::vector<SaveCandidate> saves;  // newest save first; folders without saves last
  std::vector<ModsCandidate> mods;   // in the order the libraries were found
};

// Where to look: Windows' LocalLow folder, and the folders of Steam clients.
struct SearchPlaces {
  std::optional<std::filesystem::path> local_low;
  std::vector<std::filesystem::path> steam_folders;
};

// The players' folders inside a Saves folder: those named by a Steam ID or holding save slots,
// newest save first, folders without saves last. Their found_in and library are left as they are
// for the caller to set. Empty when the folder cannot be listed.
std::vector<SaveCandidate> player_save_folders(const std::filesystem::path& saves);

// The places this system names (platform::local_low_folder and platform::steam_folders).
SearchPlaces search_places();

// The Steam libraries of these Steam folders, each folder followed by those its
// steamapps/libraryfolders.vdf lists; missing folders are left out and each library is named once,
// however many paths lead to it.
std::vector<std::filesystem::path> steam_libraries(
    const std::vector<std::filesystem::path>& steam_folders);

// Every save and mods folder of the game found in those places. Never fails: a place that cannot
// be read holds nothing.
DetectedFolders detect_folders(const SearchPlaces& places);

}  // namespace quindle::game
