#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle {

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// The bytes of Base64 text in either alphabet (standard or URL-safe), padded or not; nothing when
// the text holds anything else.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace quindle
