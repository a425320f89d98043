#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle {

// Base32 (RFC 4648) without padding: capital letters and the digits 2 to 7 only, which no chat,
// mail or phone keyboard turns into something else.
std::string base32(std::string_view bytes);

// The bytes of Base32 text in capital or small letters, without padding; nothing when the text
// holds anything else or cannot be a whole number of bytes.
std::optional<std::string> from_base32(std::string_view text);

}  // namespace quindle
