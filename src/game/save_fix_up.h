#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quindle::game {

// The name of every save slot folder begins with it.
constexpr std::string_view slot_prefix = "SaveGame_";

// The game variable record written into every fetched save slot, byte for byte.
constexpr std::string_view exited_rv_record =
    R"({"DataType": "VariableData","DataVersion": 0,"GameVersion": "0.0.0","Name": "HasExitedRV","Value": "True"})";

// The folders (links followed) in save_folder whose names begin with "SaveGame_", in listing
// order. Fails with the OS error text when the save folder cannot be listed.
Result<std::vector<std::filesystem::path>> save_slots(const std::filesystem::path& save_folder);

// Writes Variables/HasExitedRV.json (exited_rv_record) into every directory of the save folder
// whose name begins with "SaveGame_". Fails with the OS error text when the save folder cannot be
// listed or a slot cannot be written; slots handled before stay written.
Result<void> fix_up_save(const std::filesystem::path& save_folder);

}  // namespace quindle::game
