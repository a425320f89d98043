#pragma once

// The failures of requests the storage service refused, in the player's terms: a mistyped bucket
// or a wrong key reads as what it is whichever request met it first, and a refusal of a policy or
// of a size limit carries its kind and says what the key may not do or how large is too large.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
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

// Whether an answer refuses what the key asked for though the key itself is good: a 403 as status
// or as the JSON body's statusCode (row-level security policies answer so), not about the key.
bool says_refused(const http::Response& response);
// Whether an answer refuses a body beyond a limit of size: a 413 as status or statusCode.
bool says_too_large(const http::Response& response);

// The bucket's (of kind not_found) or the key's (refused) failure for an answer that names
// either, else nothing.
std::optional<Error> settings_failure(const http::Response& response, std::string_view bucket);
// The same, as its text alone.
std::optional<std::string> settings_refusal(const http::Response& response,
                                            std::string_view bucket);

// "Upload failed: <status> <body>", the body read in the charset it declares and cut as the
// limits keep it; the empty text when the body broke off.
std::string upload_failure_text(const http::Response& response);

// The failure of a listing or download answered with a failure status: the settings' failure
// where the answer names one, else "<prefix><status>"; its hint tells an address that names one
// of the service's own paths.
Error status_failure(std::string_view prefix, const http::Response& response,
                     std::string_view base_url, std::string_view bucket);

// Where an upload went and what it held, for the words of its refusal.
struct UploadTarget {
  std::string_view base_url;
  std::string_view key;
  std::string_view bucket;
  std::string_view name;
  std::uint64_t size = 0;
  bool replaces = true;  // sent with x-upsert, so that it creates the object or overwrites it
};

// The failure of an upload answered with a failure status: the settings' failure where the answer
// names one; else "Upload failed: <status> <body>", of kind too_large with the object's size and
// the project's limit as its hint, or of kind refused with what the key may not do as its hint
// (and noted for this PC, see bucket_rights.h). Asks the service once more to tell the limit, or
// whether the refused upload would have overwritten the object.
Error upload_failure(const http::Response& response, const UploadTarget& target);

// The failure of a delete answered with a failure status: the settings' failure where the answer
// names one; else "Delete failed: <status> <body>", of kind refused with what the key may not do
// as its hint when a policy refused it.
Error delete_failure(const http::Response& response, std::string_view base_url,
                     std::string_view bucket, std::string_view name);

// `The Supabase address "<base>" has no scheme – it should start with https://` when the base
// address only lacks its scheme to be read as an address; nothing otherwise (other faults of an
// address are the request's own builder error).
std::optional<std::string> schemeless_address(std::string_view base_url);

// `The Supabase address ends in /storage/v1, which Quindle adds itself – use <base without it>`
// (or /rest/v1, the address of the database's API), so that a path pasted from the dashboard is
// told; nothing for any other address. The address itself is never rewritten.
std::optional<std::string> api_path_in_address(std::string_view base_url);

}  // namespace quindle::supabase
