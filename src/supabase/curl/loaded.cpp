/*
 * Opens the shared curl library at the first call of curl_calls, looks up each function by name
 * and runs curl's global setup. bind fills the slots one by one and load judges them together at
 * the end. The outcome, table or error, is kept for the life of the process.
 */
#include <mutex>
#include <string>

#include "platform/library.h"
#include "supabase/curl_calls.h"

namespace quindle::supabase {
namespace {

// The name the library's runtime package installs it under, whichever build of curl it is.
constexpr auto curl_library = "libcurl.so.4";

// Fills one slot and remembers the first name that was not found; later ones do not replace it, so
// the error names a single function.
template <class Function>
bool bind(const platform::Library& library, const char* name, Function& slot,
          std::string& missing) {
  // The symbol comes without a type and takes that of the slot, so the compiler cannot notice a
  // name paired with the wrong field.
  slot = reinterpret_cast<Function>(platform::library_symbol(library, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

Result<CurlCalls> load() {
  auto library = platform::open_library(curl_library);
  if (!library) return fail("libcurl cannot be loaded: " + library.error().text);
  CurlCalls calls{};
  std::string missing;
  // The results of these calls are not looked at one by one: a lookup that fails leaves its name
  // in missing, which is tested before anything is called.
  bind(*library, "curl_easy_init", calls.easy_init, missing);
  bind(*library, "curl_easy_cleanup", calls.easy_cleanup, missing);
  bind(*library, "curl_easy_setopt", calls.easy_setopt, missing);
  bind(*library, "curl_easy_getinfo", calls.easy_getinfo, missing);
  bind(*library, "curl_easy_strerror", calls.easy_strerror, missing);
  bind(*library, "curl_multi_init", calls.multi_init, missing);
  bind(*library, "curl_multi_cleanup", calls.multi_cleanup, missing);
  bind(*library, "curl_multi_add_handle", calls.multi_add_handle, missing);
  bind(*library, "curl_multi_remove_handle", calls.multi_remove_handle, missing);
  bind(*library, "curl_multi_perform", calls.multi_perform, missing);
  bind(*library, "curl_multi_poll", calls.multi_poll, missing);
  bind(*library, "curl_multi_info_read", calls.multi_info_read, missing);
  bind(*library, "curl_multi_strerror", calls.multi_strerror, missing);
  bind(*library, "curl_slist_append", calls.slist_append, missing);
  bind(*library, "curl_slist_free_all", calls.slist_free_all, missing);
  bind(*library, "curl_url", calls.url, missing);
  bind(*library, "curl_url_cleanup", calls.url_cleanup, missing);
  bind(*library, "curl_url_set", calls.url_set, missing);
  bind(*library, "curl_url_get", calls.url_get, missing);
  bind(*library, "curl_url_strerror", calls.url_strerror, missing);
  bind(*library, "curl_free", calls.free, missing);
  bind(*library, "curl_getdate", calls.getdate, missing);
  // The setup function is needed just here, so it is bound to a local and is not part of the
  // table.
  decltype(&curl_global_init) global_init = nullptr;
  bind(*library, "curl_global_init", global_init, missing);
  if (!missing.empty())
    return fail("libcurl cannot be loaded: " + std::string(curl_library) + " has no " + missing +
                " \u2013 it is older than this program needs");
  // Once per process, before any handle: curl's global setup is not safe beside other threads.
  global_init(CURL_GLOBAL_DEFAULT);
  return calls;
}

}  // namespace

Result<const CurlCalls*> curl_calls() {
  // Initialising a static local runs once even when threads arrive together. A failure is kept as
  // well: installing the library later helps only after a restart.
  static const Result<CurlCalls> loaded = load();
  if (!loaded) return fail(loaded.error());
  // Points into the static result, so it holds as long as the process runs.
  return &*loaded;
}

}  // namespace quindle::supabase
