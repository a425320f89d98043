#include <dlfcn.h>

#include "platform/library.h"

namespace quindle::platform {

Result<Library> open_library(const std::string& name) {
  // Its symbols stay its own, so they never stand in for a name the program links elsewhere.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? std::string(why) : name + " cannot be loaded");
  }
  return Library{handle};
}

void* library_symbol(const Library& library, const char* name) {
  return library.handle ? ::dlsym(library.handle, name) : nullptr;
}

}  // namespace quindle::platform
