#pragma once

#include <string>
#include <string_view>

namespace quindle {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The bytes with each maximal ill-formed subpart replaced by one U+FFFD, as web browsers decode.
std::string to_valid_utf8(std::string_view bytes);
// Appends one code point in UTF-8.
void append_utf8(std::string& out, char32_t code);

}  // namespace quindle
