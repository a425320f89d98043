#pragma once

// Uploads through the Storage service's resumable endpoint (TUS 1.0.0): one creation, then the
// object in pieces, each sent at the offset the service confirmed, so that a dropped connection
// costs at most the piece it broke.

#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "supabase/http_exchange.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

// Creates or replaces the object `name` in the bucket with `object`, in pieces of the limits'
// resumable_piece bytes. After a dropped connection, a 5xx, a 429 or a 409 (another request on
// the same upload) the service is asked for its offset and the upload goes on from there, at most
// `retries` times in a row without progress; an upload the service forgot starts over. Until the
// last piece is out whole progress may stop it (cancelled_error, the object unchanged). Fails
// with the bucket's or key's text, "Upload failed: <status> <body>" or a transport text.
Result<void> upload_resumable(std::string_view base_url, std::string_view key,
                              std::string_view bucket, std::string_view name,
                              const http::Body& object, const ClientLimits& limits,
                              Progress& progress);

}  // namespace quindle::supabase
