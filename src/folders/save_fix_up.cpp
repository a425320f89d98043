#include "folders/save_fix_up.h"

#include <fstream>
#include <system_error>

#include "platform/platform.h"

namespace quindle::folders {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view slot_prefix = "SaveGame_";

Result<void> write_record(const fs::path& slot) {
  auto variables = slot / "Variables";
  std::error_code error;
  fs::create_directories(variables, error);
  if (error) return fail(platform::error_text(error));
  return platform::write_file(variables / "HasExitedRV.json", exited_rv_record);
}

}  // namespace

Result<void> fix_up_save(const fs::path& save_folder) {
  std::error_code error;
  fs::directory_iterator entries(save_folder, error);
  if (error) return fail(platform::error_text(error));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    // Names that are not valid UTF-8 cannot begin with the ASCII prefix, so bytes compare alike.
    if (!platform::path_text(entries->path().filename()).starts_with(slot_prefix)) continue;
    std::error_code type_error;
    if (!fs::is_directory(entries->path(), type_error)) continue;
    if (auto written = write_record(entries->path()); !written) return written;
  }
  // An entry that cannot be read from the listing is skipped; the listing ends there.
  return {};
}

}  // namespace quindle::folders
