#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace quindle::app {

// Runs one named command with its JSON argument object, exactly as the window's page would.
// Answers the command's JSON value, or its error text ("Command <name> not found" for a name
// that is not in the table).
Result<nlohmann::json> invoke(std::string_view name, const nlohmann::json& args);

}  // namespace quindle::app
