#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "record/sync_types.h"
#include "settings/settings.h"

namespace quindle::app {

// Each reader takes one named argument from a call's argument object. A missing or null optional
// argument is not given; an unreadable one fails with
// "invalid args `<key>` for command `<command>`: <reason>".
Result<std::optional<SyncTarget>> read_target(const Json& args, std::string_view command);
Result<std::optional<bool>> read_force(const Json& args, std::string_view command);
Result<std::optional<bool>> read_optional_flag(const Json& args, const char* key,
                                               std::string_view command);
Result<SyncConfig> read_config(const Json& args, std::string_view command);
// An optional list of setting names ("save_path", ...), as the fields they name.
using SettingField = std::optional<std::string> SyncConfig::*;
Result<std::optional<std::vector<SettingField>>> read_settings(const Json& args, const char* key,
                                                               std::string_view command);
// A required text argument.
Result<std::string> read_text(const Json& args, const char* key, std::string_view command);
// A required boolean argument.
Result<bool> read_flag(const Json& args, const char* key, std::string_view command);

}  // namespace quindle::app
