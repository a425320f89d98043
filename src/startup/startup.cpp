#include "startup/startup.h"

#include "platform/platform.h"

namespace quindle::startup {

Result<std::string> get_startup_folder() {
  auto folder = platform::startup_folder();
  if (!folder) return fail(folder.error());
  return folder->string();
}

Result<void> open_startup_folder() {
  auto folder = platform::startup_folder();
  if (!folder) return fail(folder.error());
  return platform::open_in_file_manager(*folder);
}

}  // namespace quindle::startup
