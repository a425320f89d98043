#include "game/save_fix_up.h"

#include <system_error>

#include "platform/disk.h"
#include "platform/path_text.h"

namespace quindle::game {
namespace fs = std::filesystem;

namespace {

Result<void> write_record(const fs::path& slot) {
  auto variables = slot / "Variables";
  if (auto made = platform::make_folders(variables); !made) return made;
  // The copy's file may be a second name of the old tree's; it gets a file of its own instead of
  // being written through.
  auto record = variables / "HasExitedRV.json";
  ignore_failure(platform::remove_entry(record));
  return platform::write_file(record, exited_rv_record);
}

}  // namespace

Result<std::vector<fs::path>> save_slots(const fs::path& save_folder) {
  auto entries = platform::list_with_status(save_folder);
  if (!entries) return fail(entries.error());
  std::vector<fs::path> slots;
  for (const auto& entry : *entries) {
    // Names that are not valid UTF-8 cannot begin with the ASCII prefix, so bytes compare alike.
    if (!entry.name.starts_with(slot_prefix)) continue;
    // An entry that cannot be dated is no slot the game could open either.
    if (entry.status && entry.status->directory)
      slots.push_back(save_folder / platform::name_path(entry.name));
  }
  return slots;
}

Result<void> fix_up_save(const fs::path& save_folder) {
  auto slots = save_slots(save_folder);
  if (!slots) return fail(slots.error());
  for (const auto& slot : *slots)
    if (auto written = write_record(slot); !written) return written;
  return {};
}

}  // namespace quindle::game
