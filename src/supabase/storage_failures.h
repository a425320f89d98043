#pragma once

// The texts of requests the storage service refused because of the Supabase settings, so that a
// mistyped bucket or a wrong key reads as what it is, whichever request met it first.

#include <optional>
#include <string>
#include <string_view>

#include "supabase/http_exchange.h"

namespace quindle::supabase {

// `Bucket "<name>" not found`.
std::string bucket_missing_text(std::string_view bucket);

// Whether an answer says the bucket does not exist: the service's "Bucket not found" error, as a
// JSON error body (whatever the status) or as the plain text the resumable endpoint answers.
bool says_bucket_missing(const http::Response& response);

// `The Supabase key was refused (HTTP <status>) – check it in Settings` for an answer that
// refuses the key: a 401 (the gateway's "Invalid API key"), an InvalidJWT error, or a 403 (as
// status or as the JSON body's statusCode) whose message speaks of the key or its token. Nothing
// for any other answer, a 403 of row-level policies included.
std::optional<std::string> key_refusal(const http::Response& response);

// The bucket's or the key's text for an answer that names either, else nothing.
std::optional<std::string> settings_refusal(const http::Response& response,
                                            std::string_view bucket);

// "Upload failed: <status> <body>", the body read in the charset it declares and cut as the
// limits keep it; the empty text when the body broke off.
std::string upload_failure_text(const http::Response& response);

// `The Supabase address "<base>" has no scheme – it should start with https://` when the base
// address only lacks its scheme to be read as an address; nothing otherwise (other faults of an
// address are the request's own builder error).
std::optional<std::string> schemeless_address(std::string_view base_url);

}  // namespace quindle::supabase
