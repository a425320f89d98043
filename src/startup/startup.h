#pragma once

#include <string>

#include "common/result.h"

namespace quindle::startup {

// The folder whose entries the desktop starts at login; it need not exist. Fails with the
// platform's text when no base folder is known ("HOME not set" on Linux).
Result<std::string> get_startup_folder();

// Creates that folder if it is missing, then starts the desktop's file manager on it and returns
// without waiting for it. Fails as get_startup_folder does, or with the OS's text when the folder
// cannot be made or the file manager cannot be started.
Result<void> open_startup_folder();

}  // namespace quindle::startup
