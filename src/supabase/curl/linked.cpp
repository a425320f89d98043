/*
 * Hands out the table of curl functions where curl is linked into the program, after running
 * curl's global setup once. No failure is returned here, though callers must check for one because
 * the loaded variant can fail.
 */
#include <mutex>

#include "supabase/curl_calls.h"

namespace quindle::supabase {

Result<const CurlCalls*> curl_calls() {
  // The entries are matched to the fields of CurlCalls by position. Adding a handle and removing
  // one have the same type, so swapping those two would still compile.
  static const CurlCalls linked{&curl_easy_init,
                                &curl_easy_cleanup,
                                &curl_easy_setopt,
                                &curl_easy_getinfo,
                                &curl_easy_strerror,
                                &curl_multi_init,
                                &curl_multi_cleanup,
                                &curl_multi_add_handle,
                                &curl_multi_remove_handle,
                                &curl_multi_perform,
                                &curl_multi_poll,
                                &curl_multi_info_read,
                                &curl_multi_strerror,
                                &curl_slist_append,
                                &curl_slist_free_all,
                                &curl_url,
                                &curl_url_cleanup,
                                &curl_url_set,
                                &curl_url_get,
                                &curl_url_strerror,
                                &curl_free,
                                &curl_getdate};
  // Once per process, before any handle: curl's global setup is not safe beside other threads.
  static std::once_flag once;
  // Callers arriving together wait here until the setup has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The table is static, so the pointer stays good for the rest of the process.
  return &linked;
}

}  // namespace quindle::supabase
