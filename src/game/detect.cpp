/*
 * Finds the game's save and mods folders by turning the search places into a list of candidates.
 * detect_folders looks below LocalLow first, then has steam_libraries expand the Steam folders
 * into libraries, and takes from each the saves in its Proton prefix and the Mods folder its app
 * manifest points to. Whatever cannot be read is skipped, so one broken library does not hide the
 * others. The saves of all places are sorted together at the end.
 */
#include "game/detect.h"

#include <algorithm>
#include <utility>

#include "folders/tree.h"
#include "game/save_fix_up.h"
#include "game/steam_files.h"
#include "platform/disk.h"
#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::game {
namespace fs = std::filesystem;

namespace {

// Steam's files are a few kilobytes; anything far larger is not one.
constexpr std::uint64_t steam_file_limit = 4 << 20;
constexpr auto default_install_dir = "Schedule I";

// The game's saves below Windows' LocalLow folder, in Windows and in the game's Proton prefix.
fs::path saves_below_local_low() { return fs::path("TVGS") / "Schedule I" / "Saves"; }

// The prefix mirrors a Windows user profile, so saves_below_local_low fits below this path just as
// it does below the real LocalLow.
fs::path proton_local_low(const fs::path& library) {
  return library / "steamapps" / "compatdata" / steam_app_id / "pfx" / "drive_c" / "users" /
         "steamuser" / "AppData" / "LocalLow";
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path whose status cannot be read counts as no folder.
bool is_folder(const fs::path& path) {
  auto status = platform::file_status(path);
  return status && status->directory;
}

// A folder name Steam gave the game, usable as one name below steamapps/common.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

// Saves without a time go last, and the stable sort keeps equal ones in the order found: times 50,
// none, 90 become 90, 50, none.
void newest_first(std::vector<SaveCandidate>& saves) {
  std::stable_sort(saves.begin(), saves.end(), [](const SaveCandidate& a, const SaveCandidate& b) {
    if (a.latest_save.has_value() != b.latest_save.has_value()) return a.latest_save.has_value();
    return a.latest_save.value_or(0) > b.latest_save.value_or(0);
  });
}

// The players' save folders below one LocalLow folder.
void add_saves(const fs::path& local_low, FoundIn found_in, const fs::path& library,
               std::vector<SaveCandidate>& found) {
  for (auto& candidate : player_save_folders(local_low / saves_below_local_low())) {
    candidate.found_in = found_in;
    candidate.library = library;
    found.push_back(std::move(candidate));
  }
}

void add_mods(const fs::path& library, std::vector<ModsCandidate>& found) {
  auto steamapps = library / "steamapps";
  auto text = platform::read_file(steamapps / ("appmanifest_" + std::string(steam_app_id) + ".acf"),
                                  steam_file_limit);
  if (!text) return;
  auto manifest = app_manifest_in(*text);
  if (!manifest || !manifest->installed) return;
  // The name comes from a file and is joined to a path, so one like "../x", which would lead out
  // of common, gives way to the default.
  auto install_dir = plain_name(manifest->install_dir) ? platform::name_path(manifest->install_dir)
                                                       : fs::path(default_install_dir);
  auto mods = steamapps / "common" / install_dir / "Mods";
  found.push_back({mods, library, is_folder(mods)});
}

}  // namespace

std::vector<SaveCandidate> player_save_folders(const fs::path& saves) {
  std::vector<SaveCandidate> found;
  auto entries = platform::list_with_status(saves);
  if (!entries) return found;
  for (const auto& entry : *entries) {
    if (!entry.status || !entry.status->directory) continue;
    SaveCandidate candidate;
    candidate.path = saves / platform::name_path(entry.name);
    candidate.steam_id = entry.name;
    // When the slots cannot be listed the count stays 0, and only an all-digit name keeps the
    // folder.
    if (auto slots = save_slots(candidate.path)) {
      candidate.slot_count = slots->size();
      for (const auto& slot : *slots) {
        // A slot without a time still counts in slot_count but leaves latest_save alone.
        auto time = folders::folder_time(slot);
        if (time && (!candidate.latest_save || *time > *candidate.latest_save))
          candidate.latest_save = time;
      }
    }
    // A digit name is enough without slots, so a player's still empty folder is offered too.
    if (all_digits(entry.name) || candidate.slot_count > 0) found.push_back(std::move(candidate));
  }
  newest_first(found);
  return found;
}

SearchPlaces search_places() { return {platform::local_low_folder(), platform::steam_folders()}; }

std::vector<fs::path> steam_libraries(const std::vector<fs::path>& steam_folders) {
  std::vector<fs::path> libraries;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto add = [&](const fs::path& folder) {
    auto status = platform::file_status(folder);
    if (!status || !status->directory) return;
    // Device and inode tell folders apart where paths cannot: a link and its target give the same
    // pair, and the path added first stays.
    std::pair identity{status->device, status->inode};
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) return;
    seen.push_back(identity);
    libraries.push_back(folder);
  };
  for (const auto& steam : steam_folders) {
    if (!is_folder(steam)) continue;
    // Added before the list is read, so the client's own library survives an unreadable
    // libraryfolders.vdf; if the list names it again, add drops it.
    add(steam);
    auto text = platform::read_file(steam / "steamapps" / "libraryfolders.vdf", steam_file_limit);
    if (!text) continue;
    for (const auto& listed : library_folders_in(*text))
      add(platform::name_path(listed).make_preferred());
  }
  return libraries;
}

DetectedFolders detect_folders(const SearchPlaces& places) {
  DetectedFolders found;
  if (places.local_low) add_saves(*places.local_low, FoundIn::local_low, {}, found.saves);
  for (const auto& library : steam_libraries(places.steam_folders)) {
    add_saves(proton_local_low(library), FoundIn::proton_prefix, library, found.saves);
    add_mods(library, found.mods);
  }
  // The lists were sorted one by one; this merges them, with LocalLow ahead of the libraries on
  // equal times.
  newest_first(found.saves);
  return found;
}

}  // namespace quindle::game
