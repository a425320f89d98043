#pragma once

// The libcurl functions the storage client calls, through one table. Where curl is a shared
// library (the Linux build) it is loaded only when a command first talks to a server, so that the
// commands that never do (all of a cloud-folder player's) start without loading it and the dozens
// of libraries it needs; where curl is linked in (Windows, the static Steam Deck build) the table
// points at it.

#include <curl/curl.h>

#include "common/result.h"

namespace quindle::supabase {

struct CurlCalls {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
  decltype(&curl_getdate) getdate;
};

// The table, with curl set up for the process on first use. Fails, every time, with the loader's
// text when the shared library cannot be loaded or lacks one of the functions.
Result<const CurlCalls*> curl_calls();

}  // namespace quindle::supabase
