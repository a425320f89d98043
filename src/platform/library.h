#pragma once

// Shared libraries opened while the program runs, for what only some commands need: a command
// that never needs one then starts without loading it and everything it depends on.
// (The platform room: one header per concern, a Linux and a Windows file each.)

#include <string>

#include "common/result.h"

namespace quindle::platform {

// An opened library; it stays loaded for the rest of the process.
struct Library {
  void* handle = nullptr;
};

// Opens the shared library of that file name, looked for where the system's loader looks, with
// every symbol it needs bound now. Fails with the loader's own text.
Result<Library> open_library(const std::string& name);

// The address of a function the library exports, or nullptr when it has none of that name.
void* library_symbol(const Library& library, const char* name);

}  // namespace quindle::platform
