#pragma once

// The common room, the ground floor: Result and fail, progress reports, UTF-8 and JSON texts,
// name keys, work side by side. It uses only the standard library, so every room may use it.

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
