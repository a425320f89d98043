/*
 * Checks, repairs and writes UTF-8. next_sequence judges the bytes at one position and tells how
 * far to step; is_valid_utf8 stops at the first bad step, while to_valid_utf8 copies the good ones
 * and has append_utf8 write U+FFFD for the others. A step is at least one byte long, so both loops
 * end.
 */
#include "common/utf8.h"

#include <cstdint>

namespace quindle {
namespace {

struct Sequence {
  size_t length;  // of the well-formed sequence, or of the maximal ill-formed subpart
  bool valid;
};

// i must be below bytes.size(), as the lead byte is read without a check.
Sequence next_sequence(std::string_view bytes, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = byte(i);
  if (lead < 0x80) return {1, true};
  size_t length;
  // The range of the second byte, narrowed for four leads: E0 and F0 raise the low end to bar
  // overlongs, ED lowers the high end to bar surrogates, F4 to stay within U+10FFFF.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= bytes.size()) return {k, false};
    uint8_t follow = byte(i + k);
    // The byte that breaks a sequence is not counted, so it is judged again as a lead: E2 82 41
    // gives {2, false}, then "A".
    if (follow < (k == 1 ? low : 0x80) || follow > (k == 1 ? high : 0xBF)) return {k, false};
  }
  return {length, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto sequence = next_sequence(bytes, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto sequence = next_sequence(bytes, i);
    if (sequence.valid)
      text.append(bytes.substr(i, sequence.length));
    else
      append_utf8(text, 0xFFFD);
    i += sequence.length;
  }
  return text;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+20AC gives E0 | 2, 80 | 2 and 80 | 2C, which is E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace quindle
