#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quindle {

// How a reason names a JSON value of the wrong kind: "integer `5`", "floating point `1.5`",
// "boolean `true`", "string \"x\"", "null", "sequence", "map".
std::string describe_unexpected(const nlohmann::ordered_json& value);
// A float in plain digits, shortest form that reads back the same, with ".0" when integral.
std::string float_text(double value);
// A text quoted and escaped the way reasons quote received strings.
std::string quoted(std::string_view text);

}  // namespace quindle
