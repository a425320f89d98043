#include <windows.h>

#include "platform/library.h"
#include "platform/windows_common.h"

namespace quindle::platform {

Result<Library> open_library(const std::string& name) {
  // Only the system's folders and the program's own: never the current folder.
  HMODULE module =
      ::LoadLibraryExW(detail::wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) return fail(name + ": " + detail::last_error_text());
  return Library{module};
}

void* library_symbol(const Library& library, const char* name) {
  if (!library.handle) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library.handle), name));
}

}  // namespace quindle::platform
