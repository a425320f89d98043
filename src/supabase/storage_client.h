#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "platform/disk.h"

namespace quindle::supabase {

constexpr auto save_object = "Save.zip";
constexpr auto mods_object = "Mods.zip";
// The play session's lease (sync/lease.h), beside them.
constexpr auto session_object = "Session.json";

// Ends a quoted error body that went on past the part kept.
constexpr std::string_view cut_mark = "\u2026 (cut)";

// How long a request may wait and how much it may take. A connection must be made within
// connect_timeout; from then on a request fails with "No data from <host> for <n> s" once no byte
// has moved either way for stall_timeout, however long a transfer that keeps moving takes. A body
// over its limit (declared or as it arrives) fails with "response body is larger than <limit>
// bytes", so that a bad server cannot exhaust memory or disk.
struct ClientLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  std::size_t listing_bytes = std::size_t{16} << 20;
  std::uint64_t download_bytes = std::uint64_t{2} << 30;
  // Of an error body only this much is read and quoted, followed by cut_mark when there was more.
  std::size_t quoted_error_bytes = 4096;
  // Listings and downloads are sent again after a dropped connection, a 5xx or a 429, at most
  // this many times in a row without progress, waiting retry_pause and then twice as long each
  // time.
  int retries = 3;
  std::chrono::milliseconds retry_pause{500};
  // Objects larger than this go up through the resumable endpoint, in pieces of resumable_piece
  // bytes: the size the hosted service requires of every piece but the last.
  std::uint64_t resumable_above = std::uint64_t{6} << 20;
  std::uint64_t resumable_piece = std::uint64_t{6} << 20;
};

// Last-update times of the two archives at the bucket's root, in whole seconds since 1970 UTC.
// Beside each time, the listed updated_at text itself, at the service's full resolution; it is
// present exactly when the time is.
struct CloudTimes {
  std::optional<std::int64_t> save;
  std::optional<std::int64_t> mods;
  std::optional<std::string> save_updated_at;
  std::optional<std::string> mods_updated_at;
  // Whether the root holds the play session's lease.
  bool session_listed = false;
};

// Every operation fails with `The Supabase address "<base>" has no scheme – it should start with
// https://`, sending nothing, for a base address without its scheme; with `Bucket "<name>" not
// found` when the service says the bucket does not exist; and with `The Supabase key was refused
// (HTTP <status>) – check it in Settings` when it refuses the key. A server that cannot be
// reached fails as unreachable, the likely mistake in the address as its hint (https to a server
// without TLS, nothing listening, a name no computer has); a failure status of an address that
// ends in one of the service's own paths says so in its hint.

// Lists the bucket's root and picks out the times of Save.zip and Mods.zip. An empty listing is
// told apart from a missing bucket by asking for the bucket's record (unless the key is one that
// row-level policies may hide it from). Fails with "List failed: <status>", "error decoding
// response body" (also for a body over the listing limit) or the transport failure's text.
Result<CloudTimes> list_cloud_times(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, const ClientLimits& limits = {});

// The object's whole content, never more than its declared length, its bytes reported to
// progress as they arrive. A body that breaks off is asked for again from the byte reached
// (HTTP Range), or from the start when the object changed meanwhile. Fails with "Download
// failed: <status>", "error decoding response body" for a body over the download limit,
// cancelled_error when progress asks to stop, or a transport text.
Result<std::string> download_object(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, std::string_view name,
                                    const ClientLimits& limits = {},
                                    Progress& progress = no_progress());
// The same, the content appended to `into` as it arrives instead of held in memory; fails
// likewise (a write that fails is a body that broke off), `into` then holding part of it.
Result<void> download_object(std::string_view base_url, std::string_view key,
                             std::string_view bucket, std::string_view name,
                             platform::TempFile& into, const ClientLimits& limits = {},
                             Progress& progress = no_progress());

// Creates or replaces the object, its bytes reported to progress as they go out: with one POST,
// or through the resumable endpoint in pieces when larger than the limits' resumable_above.
// Until the whole body is sent, progress may stop it (cancelled_error, the object unchanged);
// from then on the service may already hold it, so the step reports itself no longer
// cancellable and runs to its answer. Fails with "Upload failed: <status> <body>" (the body's
// start only, see ClientLimits), the same on both paths of kind refused when a row-level security
// policy refused it and of kind too_large beyond a limit of size, each with its hint (see
// storage_failures.h); or with a transport text.
Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, std::string_view bytes,
                           const ClientLimits& limits = {}, Progress& progress = no_progress());
// The same with the archive's content read from the file as it goes out, its length declared up
// front; fails likewise, or with the OS error of a read.
Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, const platform::TempFile& archive,
                           const ClientLimits& limits = {}, Progress& progress = no_progress());

// What a key is, read from its form: a legacy JWT by the role it carries, a new-style key by its
// prefix. Never sent anywhere to find out.
enum class KeyKind { service_role, secret, anon, authenticated, publishable, unknown };
KeyKind key_kind(std::string_view key);
// Whether row-level security policies pass such a key by: the service_role key and secret keys
// may do everything in every bucket.
bool bypasses_policies(KeyKind kind);
// Whether policies decide what such a key may do, so that a bucket's record may be hidden from it.
bool policies_apply(KeyKind kind);

// The cloud times found in a listing body; fails with "error decoding response body" when the
// body is not a JSON array of objects that each carry a text "name".
Result<CloudTimes> parse_listing(std::string_view body);

// An RFC 3339 date-time as whole seconds since 1970 UTC (the fraction dropped toward the earlier
// second), or nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long code);

// One address path segment with every byte outside A-Z a-z 0-9 - _ . ~ percent-encoded, and the
// dot segments "." and ".." encoded too, so that no name can step into another path.
std::string path_segment(std::string_view name);

// A response body as text in the charset a Content-Type value declares (UTF-8 when it declares
// none or one not known here); invalid sequences become U+FFFD.
std::string body_text(std::string_view body, std::string_view content_type);

}  // namespace quindle::supabase
