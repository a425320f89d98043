/*
 * Keeps a play-session lease as one small JSON object in the bucket, and creates, reads, renews
 * and removes it over HTTP. Every request goes through send, which turns an exchange without a
 * response head into a failure, so the callers can decide by status alone. Creating and renewing
 * share put_lease and differ only in whether an existing object may be replaced. Nothing is cached
 * between calls: each one asks the service afresh.
 */
#include "supabase/session_object.h"

#include <nlohmann/json.hpp>
#include <string>

#include "supabase/curl_calls.h"
#include "supabase/http_exchange.h"
#include "supabase/storage_failures.h"

namespace quindle::supabase {
namespace {

constexpr std::size_t lease_bytes = 64 * 1024;

std::string lease_address(std::string_view base_url, std::string_view bucket) {
  return http::trimmed_base(base_url) + "/storage/v1/object/" + path_segment(bucket) + "/" +
         path_segment(session_object);
}

// The service answers most failures with 400 and the real status as the JSON body's statusCode.
bool says_status(const http::Response& response, long status, std::string_view error) {
  // A plain 409 matches at once; a 400 matches 409 only if its body says so.
  if (response.status == status) return true;
  if (response.status != 400) return false;
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  // The parse is told not to throw, so malformed or empty text yields a discarded value, which is
  // no object and ends here.
  if (!body.is_object()) return false;
  auto code = body.find("statusCode");
  // Both "409" and 409 count as status 409; failing that, the error name decides.
  if (code != body.end() && ((code->is_string() && *code == std::to_string(status)) ||
                             (code->is_number_integer() && *code == status)))
    return true;
  auto name = body.find("error");
  return name != body.end() && name->is_string() && *name == error;
}

// Seconds since 1970, or nothing when the header is absent, curl is unavailable or the date cannot
// be parsed, which getdate reports as -1.
std::optional<std::int64_t> http_date(const std::optional<std::string>& text) {
  auto curl = curl_calls();
  if (!text || !curl) return std::nullopt;
  auto seconds = (*curl)->getdate(text->c_str(), nullptr);
  if (seconds < 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

Result<http::Response> send(http::Request request, std::string_view base_url,
                            std::string_view key) {
  if (auto schemeless = schemeless_address(base_url)) return fail(*schemeless);
  request.body_limit = lease_bytes;
  auto response = http::perform(request, key, lease_limits());
  if (!response) return fail(response.error());
  // A connection dropped before any head is a Response to perform, not a failure; here it becomes
  // one.
  if (response->status == 0) return fail(response->error);
  return response;
}

Result<bool> put_lease(std::string_view base_url, std::string_view key, std::string_view bucket,
                       const Lease& lease, bool replace) {
  // The request body only views this string, so it must outlive the call to send.
  auto text = lease_text(lease);
  http::Request request{
      "POST", lease_address(base_url, bucket), {"Content-Type: application/json"}};
  if (replace) request.headers.push_back("x-upsert: true");
  request.body.bytes = text;
  auto response = send(std::move(request), base_url, key);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return true;
  // Without x-upsert a taken name is an ordinary answer, false, which tells the caller that
  // another lease is already there.
  if (!replace && says_status(*response, 409, "Duplicate")) return false;
  return fail(
      upload_failure(*response, {base_url, key, bucket, session_object, text.size(), replace}));
}

}  // namespace

ClientLimits lease_limits() {
  ClientLimits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  limits.stall_timeout = std::chrono::seconds(10);
  // A dropped connection is reported at once instead of being repeated.
  limits.retries = 0;
  return limits;
}

Result<std::optional<record::FoundLease>> read_bucket_lease(std::string_view base_url,
                                                            std::string_view key,
                                                            std::string_view bucket) {
  auto response = send({"GET", lease_address(base_url, bucket)}, base_url, key);
  if (!response) return fail(response.error());
  if (says_status(*response, 404, "not_found")) return std::optional<record::FoundLease>();
  if (response->status < 200 || response->status > 299)
    return fail(status_failure("Download failed: ", *response, base_url, bucket));
  // A success status can still come with a body that broke off, so this check precedes parsing.
  if (!response->error.empty())
    return fail(http::transport_text(http::decoding_error, lease_address(base_url, bucket),
                                     response->error));
  auto lease = parse_lease(response->body);
  // Text that is no lease reads as no lease, just like a 404.
  if (!lease) return std::optional<record::FoundLease>();
  auto now = http_date(response->header("date"));
  auto modified = http_date(response->header("last-modified"));
  // With both headers the local clock plays no part: a date of 12:00:30 and a last change at
  // 12:00:10 give an age of 20. Otherwise the age depends on this machine's clock agreeing with
  // the one that wrote renewed.
  auto age = now && modified ? *now - *modified : record::now_seconds() - lease->renewed;
  return std::optional<record::FoundLease>(record::FoundLease{*lease, age});
}

Result<bool> create_bucket_lease(std::string_view base_url, std::string_view key,
                                 std::string_view bucket, const Lease& lease) {
  return put_lease(base_url, key, bucket, lease, false);
}

Result<void> write_bucket_lease(std::string_view base_url, std::string_view key,
                                std::string_view bucket, const Lease& lease) {
  auto written = put_lease(base_url, key, bucket, lease, true);
  // With replace set put_lease never answers false, so only its failure matters.
  if (!written) return fail(written.error());
  return {};
}

Result<void> remove_bucket_lease(std::string_view base_url, std::string_view key,
                                 std::string_view bucket) {
  auto response = send({"DELETE", lease_address(base_url, bucket)}, base_url, key);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return {};
  // A lease already gone counts as removed, so removal can be repeated.
  if (says_status(*response, 404, "not_found")) return {};
  return fail(delete_failure(*response, base_url, bucket, session_object));
}

std::optional<PlaySession> session_elsewhere_in_bucket(std::string_view base_url,
                                                       std::string_view key,
                                                       std::string_view bucket,
                                                       const CloudTimes& listed) {
  // A listing without the session object saves the request.
  if (!listed.session_listed) return std::nullopt;
  auto found = read_bucket_lease(base_url, key, bucket);
  // A failed read gives the same answer as no session; the error text is dropped.
  return found ? record::session_elsewhere(*found) : std::nullopt;
}

}  // namespace quindle::supabase
