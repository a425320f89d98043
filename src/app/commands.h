#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace quindle::app {

// Keys keep the order in which they are written (`ok` before `message`, status keys in order).
using Json = nlohmann::ordered_json;

// Runs one named command with its JSON argument object, exactly as the window's page would.
// Answers the command's JSON value, or its error text ("Command <name> not found" for a name
// that is not in the table, "Command <name> failed: <what>" for anything thrown inside one).
Result<Json> invoke(std::string_view name, const Json& args);

}  // namespace quindle::app
