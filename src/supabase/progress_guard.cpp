/*
 * Reads a save's progress straight from its archive and decides whether one side's earnings forbid
 * overwriting it. progress_in loads the few matching entries into a map and presents that map to
 * read_save_progress as if it were a folder, through two callbacks. An archive that cannot be read
 * gives an empty SaveProgress, and guard_refuses lets unknown earnings pass.
 */
#include "supabase/progress_guard.h"

#include <cstdint>
#include <set>
#include <string>

#include "archive/archive.h"

namespace quindle::supabase {

namespace {

// Like the game's own files, a Money.json or Time.json is a few hundred bytes; a bigger one is no
// save's.
constexpr std::uint64_t record_file_limit = 1024 * 1024;
constexpr std::string_view slot_prefix = "SaveGame_";

bool is_progress_name(std::string_view name) {
  return name == game::money_file || name == game::time_file;
}

// Money.json and Time.json themselves, or inside a "SaveGame_" slot folder: the files
// read_save_progress looks at.
bool is_progress_file(std::string_view path) {
  // "SaveGame_1/Money.json" has its only slash at 10 and passes; "SaveGame_1/old/Money.json" has a
  // second slash and does not.
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return is_progress_name(path);
  return path.starts_with(slot_prefix) && path.find('/', slash + 1) == std::string_view::npos &&
         is_progress_name(path.substr(slash + 1));
}

template <class Archive>
game::SaveProgress progress_in(const Archive& archive) {
  auto files = archive::read_archive_files(archive, is_progress_file, record_file_limit);
  if (!files) return {};
  game::SaveFiles save;
  // Both callbacks refer to the local file map, so save must not outlive this function. The set
  // names a slot once even when both of its files are present.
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
  return game::read_save_progress(save);
}

}  // namespace

game::SaveProgress archive_progress(std::string_view archive) { return progress_in(archive); }

game::SaveProgress archive_progress(const platform::TempFile& archive) {
  return progress_in(archive);
}

bool guard_refuses(Direction direction, std::optional<double> local, std::optional<double> cloud) {
  // With local 500 and cloud 300 a fetch is refused and an upload is not; equal earnings refuse
  // neither.
  if (!local || !cloud) return false;
  return direction == Direction::fetch ? *local > *cloud : *cloud > *local;
}

}  // namespace quindle::supabase
