#include "platform/os_error.h"

#include "platform/path_text.h"

namespace quindle::platform {

Error os_error(int code) { return {os_error_kind(code), os_error_text(code)}; }

Error named_os_error(const std::filesystem::path& path, int code) {
  return {os_error_kind(code), named_error_text(path, code)};
}

Error naming_path(const std::filesystem::path& path, Error error) {
  // The platform's own texts for one file begin with its path, which is then not said twice.
  auto named = path_text(path);
  if (!error.text.starts_with(named)) error.text = named + ": " + error.text;
  return error;
}

}  // namespace quindle::platform
