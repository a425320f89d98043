/*
 * Puts a JSON value into words for an error text. describe_unexpected picks the wording by the
 * value's stored type and passes floats to float_text and strings to quoted. Arrays and objects
 * are named by kind alone, so their contents stay out of the text.
 */
#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quindle {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation has no exponent: the largest double has 309 digits before the point, and a tiny
  // one needs over 300 after it.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // 1e3 comes out as "1000" and becomes "1000.0", so it does not read as an integer.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that the bytes of multi-byte UTF-8 characters are 0x80 and up and pass unchanged;
  // as negative chars they would count as below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe_unexpected(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::ordered_json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // Read as unsigned, since values above the int64_t range would come out wrong through the
    // signed case.
    case nlohmann::ordered_json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case nlohmann::ordered_json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::ordered_json::value_t::string:
      return "string " + quindle::quoted(value.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::array:
      return "sequence";
    case nlohmann::ordered_json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace quindle
