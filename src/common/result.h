#pragma once

// The common room, the ground floor: Result and fail, progress reports, UTF-8 and JSON texts,
// name keys, work side by side. It uses only the standard library, so every room may use it.

#include <expected>
#include <string>
#include <utility>

namespace quindle {

// What a failure is, for the code that must act on it: a caller branches on the kind, never on
// the words, which are the player's.
enum class ErrorKind {
  other,             // nothing for a caller to act on but to pass it up
  cancelled,         // the caller's Progress asked the operation to stop
  changed_locally,   // a local folder moved after the decision that was acting on it
  changed_in_cloud,  // the cloud copy moved after the decision that was acting on it
  not_found,         // a file, folder, object or bucket that is not there
  refused,           // the system or the storage would not allow it (permissions, a policy)
  too_large,         // beyond a limit of size
  disk_full,         // no space left where a file was being written
  unreachable,       // a server that could not be reached or did not answer in time
  invalid,           // input that does not read as what it should be
};

// A failure: its kind and its display text, both made where it arose and passed up unchanged.
struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;
  // The file or folder the text names, when it names one (a path's UTF-8 text).
  std::string names = {};
  // What the player can do about it, in their own terms, shown on a line of its own beside the
  // text; empty when the text says it all.
  std::string hint = {};
};

// Every fallible operation answers its value or an Error. The compiler will not let one go
// unread: a failure the caller means to let pass goes through ignore_failure, which says so.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result(std::expected<T, Error> plain) : std::expected<T, Error>(std::move(plain)) {}

  // Whether this failed with that kind.
  bool failed_as(ErrorKind kind) const { return !this->has_value() && this->error().kind == kind; }
};

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return fail(Error{kind, std::move(text)});
}
inline std::unexpected<Error> fail(std::string text) {
  return fail(ErrorKind::other, std::move(text));
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string text, std::string hint) {
  return fail(Error{.kind = kind, .text = std::move(text), .hint = std::move(hint)});
}

// The failure the caller has no use for: a tidy-up whose leftovers the next run removes, a cache
// whose loss costs only time. The one way a Result is dropped.
template <class T>
void ignore_failure(const Result<T>&) {}

}  // namespace quindle
