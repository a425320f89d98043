#include "startup/startup.h"

#include "folders/tree.h"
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
  // A fresh Linux desktop often has no autostart folder yet; the file manager cannot open it then.
  auto made = folders::make_folders(*folder);
  if (!made) return fail(made.error());
  return platform::open_in_file_manager(*folder);
}

}  // namespace quindle::startup
