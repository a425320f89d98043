/*
 * Builds Error values from OS error numbers, and puts a path on errors that name none.
 */
#include "platform/os_error.h"

#include "platform/path_text.h"

namespace quindle::platform {

Error os_error(int code) { return {os_error_kind(code), os_error_text(code)}; }

Error named_os_error(const std::filesystem::path& path, int code) {
  return {os_error_kind(code), named_error_text(path, code), path_text(path)};
}

Error naming_path(const std::filesystem::path& path, Error error) {
  // Keeps the path from being prefixed twice when several callers name it.
  if (!error.names.empty()) return error;
  error.names = path_text(path);
  error.text = error.names + ": " + error.text;
  return error;
}

}  // namespace quindle::platform
