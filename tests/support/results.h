#pragma once

// How the tests print and compare a failure: by its text, which is what the player reads.

#include <ostream>
#include <string_view>
#include <type_traits>

#include "common/result.h"

namespace quindle {

inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }
inline bool operator==(const Error& error, std::string_view text) { return error.text == text; }
inline bool operator==(const Error& a, const Error& b) {
  return a.kind == b.kind && a.text == b.text;
}

// Two answers alike: both the same value, or failures with the same text.
template <class T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a.has_value()) return a.error().text == b.error().text;
  if constexpr (std::is_void_v<T>) {
    return true;
  } else {
    return *a == *b;
  }
}
// A value against an answer that should hold it.
template <class T>
requires(!std::is_void_v<T>) bool operator==(const T& value, const Result<T>& result) {
  return result.has_value() && *result == value;
}
template <class T>
std::ostream& operator<<(std::ostream& out, const Result<T>& result) {
  if (!result.has_value()) return out << "failure: " << result.error().text;
  if constexpr (std::is_void_v<T>) {
    return out << "success";
  } else if constexpr (requires { out << *result; }) {
    return out << *result;
  } else {
    return out << "a value";
  }
}

}  // namespace quindle
