/*
 * Builds the key by cutting dots and spaces off the end, then lowering ASCII letters: "Mods. " and
 * "MODS" both give "mods".
 */
#include "common/name_key.h"

namespace quindle {

std::optional<std::string> name_key(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == ':' || c == '~') return std::nullopt;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace quindle
