#pragma once

// The play session's lease as the object Session.json at the bucket's root: read, created only
// when absent (an upload without x-upsert, which the service refuses for an object that exists),
// replaced, and deleted.

#include <optional>
#include <string_view>

#include "common/result.h"
#include "record/lease.h"
#include "record/play_session.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

// The limits of the lease's requests: a lease is a few bytes, and waiting long on one would keep
// a game from starting or a status from showing.
ClientLimits lease_limits();

// The bucket's lease, aged by the service's own clock (its Date against the object's
// Last-Modified) where its answer tells both; nothing when there is none or it does not read as a
// lease. Fails with "Download failed: <status>", the settings' texts of the client, or a transport
// text.
Result<std::optional<record::FoundLease>> read_bucket_lease(std::string_view base_url,
                                                            std::string_view key,
                                                            std::string_view bucket);
// Creates the lease unless the bucket holds one; answers whether it was created. Fails with
// "Upload failed: <status> <body>" or as above.
Result<bool> create_bucket_lease(std::string_view base_url, std::string_view key,
                                 std::string_view bucket, const Lease& lease);
// Creates or replaces the lease.
Result<void> write_bucket_lease(std::string_view base_url, std::string_view key,
                                std::string_view bucket, const Lease& lease);
// Deletes the lease; one that is not there is fine. Fails with "Delete failed: <status> <body>"
// (of kind refused when a policy refused it) or as above.
Result<void> remove_bucket_lease(std::string_view base_url, std::string_view key,
                                 std::string_view bucket);

// Another PC's live session in a bucket whose listing is at hand; read only when the listing
// holds a lease, and one that cannot be read holds nothing back.
std::optional<PlaySession> session_elsewhere_in_bucket(std::string_view base_url,
                                                       std::string_view key,
                                                       std::string_view bucket,
                                                       const CloudTimes& listed);

}  // namespace quindle::supabase
