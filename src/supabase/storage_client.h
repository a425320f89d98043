#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/progress.h"
#include "common/result.h"
#include "platform/platform.h"

namespace quindle::supabase {

constexpr auto save_object = "Save.zip";
constexpr auto mods_object = "Mods.zip";

// Ends a quoted error body that went on past the part kept.
constexpr std::string_view cut_mark = "\u2026 (cut)";

// How long one request may wait: for the response head from the start of sending (the request
// body goes out within this period), then for the whole response body once the head is in. And
// how much of a body is read, so that a bad server cannot exhaust memory: a body over its limit
// (declared or as it arrives) fails with "response body is larger than <limit> bytes".
struct ClientLimits {
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  std::size_t listing_bytes = std::size_t{16} << 20;
  std::uint64_t download_bytes = std::uint64_t{2} << 30;
  // Of an error body only this much is read and quoted, followed by cut_mark when there was more.
  std::size_t quoted_error_bytes = 4096;
};

// Last-update times of the two archives at the bucket's root, in whole seconds since 1970 UTC.
// Beside each time, the listed updated_at text itself, at the service's full resolution; it is
// present exactly when the time is.
struct CloudTimes {
  std::optional<std::int64_t> save;
  std::optional<std::int64_t> mods;
  std::optional<std::string> save_updated_at;
  std::optional<std::string> mods_updated_at;
};

// Lists the bucket's root and picks out the times of Save.zip and Mods.zip. Fails with
// "List failed: <status>", "error decoding response body" (also for a body over the listing
// limit) or the transport failure's text.
Result<CloudTimes> list_cloud_times(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, const ClientLimits& limits = {});

// The object's whole content, never more than its declared length, its bytes reported to
// progress as they arrive. Fails with "Download failed: <status>", "error decoding response body"
// for a body over the download limit, cancelled_error when progress asks to stop, or a transport
// text.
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

// Creates or replaces the object, its bytes reported to progress as they go out. Until the whole
// body is sent, progress may stop it (cancelled_error, the object unchanged); from then on the
// service may already hold it, so the step reports itself no longer cancellable and runs to its
// answer. Fails with "Upload failed: <status> <body>" (the body's start only, see ClientLimits)
// or a transport text.
Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, std::string_view bytes,
                           const ClientLimits& limits = {}, Progress& progress = no_progress());
// The same with the archive's content read from the file as it goes out, its length declared up
// front; fails likewise, or with the OS error of a read.
Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, const platform::TempFile& archive,
                           const ClientLimits& limits = {}, Progress& progress = no_progress());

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
