#pragma once

#include <expected>
#include <string>

namespace quindle {

// Every fallible operation answers its value or one display text, made where the failure arose.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quindle
