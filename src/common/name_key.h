#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle {

// The file a name (UTF-8) names on a file system that ignores ASCII case or, as Windows does,
// trailing dots and spaces: two names with one key may be one file. Beyond ASCII, with ":" (a
// Windows stream) or "~" (a Windows short name) no key is sure, so there is none.
std::optional<std::string> name_key(std::string_view name);

}  // namespace quindle
