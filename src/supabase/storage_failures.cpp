/*
 * Turns an answer of the storage service into an Error whose kind, text and hint a user can act
 * on. The status_failure, upload_failure and delete_failure builders first ask settings_failure
 * whether the bucket or the key is to blame, and only then weigh size and policy refusals, with a
 * generic failure last. The says_ predicates and key_refusal look at the HTTP status and at fields
 * of the JSON body, because the two can disagree. A size hint, or the verb of a refused replacing
 * upload, can cost one more request, so building an upload's failure may block on the network. The
 * address checks at the end work on the configured text alone and send nothing.
 */
#include "supabase/storage_failures.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "supabase/bucket_rights.h"
#include "supabase/curl_calls.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

namespace {

// Cleanup goes through the loaded curl table, so the deleter carries a pointer to it; the table
// must outlive the handle.
struct UrlDeleter {
  const CurlCalls* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};

// The service's JSON error body: {"statusCode":"404","error":"Bucket not found",...}; anything
// else reads as empty.
nlohmann::json error_fields(const http::Response& response) {
  // With exceptions off, malformed JSON gives a discarded value instead of throwing; that is not
  // an object, so it becomes {} and later lookups simply find nothing.
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

std::string text_field(const nlohmann::json& fields, const char* name) {
  auto found = fields.find(name);
  // The type is checked first because get<std::string>() throws on a number or null. A numeric
  // statusCode therefore reads as empty; only the string form "404" can match.
  return found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string lowered(std::string text) {
  // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
  // pass through untouched.
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string bucket_missing_text(std::string_view bucket) {
  return "Bucket \"" + to_valid_utf8(bucket) + "\" not found";
}

bool says_bucket_missing(const http::Response& response) {
  // Status 0 stands for no HTTP status at all, so there is no refusal to interpret.
  if (response.status == 0 || is_success(response.status)) return false;
  // The whole trimmed body must match; a longer text that merely contains the phrase does not
  // count.
  if (http::trim(response.body) == "Bucket not found") return true;
  auto fields = error_fields(response);
  return text_field(fields, "error") == "Bucket not found" ||
         text_field(fields, "code") == "NoSuchBucket";
}

std::optional<std::string> key_refusal(const http::Response& response) {
  if (response.status == 0 || is_success(response.status)) return std::nullopt;
  auto fields = error_fields(response);
  // The body's own status may differ from the HTTP one. HTTP 400 with statusCode "403" and message
  // "Invalid JWT" lowers to "invalid jwt", sets about_key and counts as a key refusal.
  auto inner = text_field(fields, "statusCode");
  // A 403 also refuses what row-level policies forbid a valid key; only one that speaks of the
  // key or its token is about the key itself.
  auto message = lowered(text_field(fields, "message"));
  // The message was lowered above, so these search words must stay in lower case to match.
  bool about_key = message.find("jwt") != std::string::npos ||
                   message.find("jws") != std::string::npos ||
                   message.find("signature") != std::string::npos ||
                   message.find("api key") != std::string::npos;
  // A 401 or InvalidJWT is enough alone, while a 403 needs about_key too. Dropping that condition
  // would blame the key for policy refusals and leave says_refused nothing to report.
  bool refused = response.status == 401 || inner == "401" ||
                 text_field(fields, "code") == "InvalidJWT" ||
                 text_field(fields, "error") == "InvalidJWT" ||
                 ((response.status == 403 || inner == "403") && about_key);
  if (!refused) return std::nullopt;
  // The number shown is the HTTP status, even when the body's statusCode decided the case.
  return "The Supabase key was refused (HTTP " + std::to_string(response.status) +
         ") \u2013 check it in Settings";
}

bool says_refused(const http::Response& response) {
  if (response.status == 0 || is_success(response.status)) return false;
  // Keeps the two answers exclusive: a 403 about the key belongs to key_refusal and is never
  // reported as a policy's.
  if (key_refusal(response)) return false;
  return response.status == 403 || text_field(error_fields(response), "statusCode") == "403";
}

bool says_too_large(const http::Response& response) {
  if (response.status == 0 || is_success(response.status)) return false;
  return response.status == 413 || text_field(error_fields(response), "statusCode") == "413";
}

std::optional<Error> settings_failure(const http::Response& response, std::string_view bucket) {
  // The bucket is tested before the key, so an answer that matches both is reported as not_found.
  if (says_bucket_missing(response))
    return Error{ErrorKind::not_found, bucket_missing_text(bucket)};
  if (auto refused = key_refusal(response)) return Error{ErrorKind::refused, *refused};
  return std::nullopt;
}

std::optional<std::string> settings_refusal(const http::Response& response,
                                            std::string_view bucket) {
  auto failure = settings_failure(response, bucket);
  if (!failure) return std::nullopt;
  return failure->text;
}

namespace {

// "<prefix><status> <body>", the body as text.
std::string failure_with_body(std::string_view prefix, const http::Response& response) {
  // A transfer error means the body is incomplete, so its text is left out and the message ends
  // after the status and a space.
  std::string text =
      response.error.empty() ? body_text(response.body, response.content_type) : std::string();
  if (response.cut) text += cut_mark;
  return std::string(prefix) + status_text(response.status) + " " + text;
}

std::string address_hint(std::string_view base_url) {
  return api_path_in_address(base_url).value_or("");
}

// The few requests that only find words for a failure: quick, never repeated.
ClientLimits probe_limits() {
  ClientLimits limits;
  limits.connect_timeout = std::chrono::seconds(10);
  limits.stall_timeout = std::chrono::seconds(10);
  limits.retries = 0;
  return limits;
}

// The largest object the project takes, as its resumable endpoint announces it (Tus-Max-Size);
// nothing when it announces none.
std::optional<std::uint64_t> project_size_limit(std::string_view base_url, std::string_view key) {
  http::Request request{"OPTIONS",
                        http::trimmed_base(base_url) + "/storage/v1/upload/resumable",
                        {"Tus-Resumable: 1.0.0"}};
  // Only the header is of interest, so little of any body is kept.
  request.body_limit = 4096;
  auto response = http::perform(request, key, probe_limits());
  if (!response || !is_success(response->status)) return std::nullopt;
  auto announced = response->header("tus-max-size");
  if (!announced || announced->empty()) return std::nullopt;
  std::uint64_t limit = 0;
  // Reads plain decimal digits, so "52428800" gives 52428800; a sign, space or unit anywhere
  // discards the whole value.
  for (char c : *announced) {
    if (c < '0' || c > '9' || limit > UINT64_MAX / 10) return std::nullopt;
    limit = limit * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // A zero would make every non-empty object look too large, so it counts as no announcement.
  if (limit == 0) return std::nullopt;
  return limit;
}

// Whether the key can see that the object exists: one byte of it is asked for.
bool object_seen(const UploadTarget& target) {
  http::Request request{"GET",
                        http::trimmed_base(target.base_url) + "/storage/v1/object/" +
                            path_segment(target.bucket) + "/" + path_segment(target.name),
                        {"Range: bytes=0-0"}};
  request.body_limit = 1;
  auto response = http::perform(request, target.key, probe_limits());
  // Both 206 and a 200 that ignores the range count as seen. False also covers a failed request,
  // so it does not prove that the object is absent.
  return response && is_success(response->status);
}

// The hosted service's limit on every file of a project on the free plan.
constexpr std::uint64_t free_plan_limit = std::uint64_t{50} << 20;

// Sizes as the progress of a transfer shows them: "53.5 MB".
std::string megabytes(std::uint64_t bytes) {
  char text[32];
  // Units here are 10^6 bytes, unlike limit_megabytes: 52428800 bytes read "52.4 MB" here but "50
  // MB" there.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A limit as the dashboard names it, in its megabytes of 2^20 bytes: "50 MB".
std::string limit_megabytes(std::uint64_t bytes) {
  char text[32];
  // Whole multiples of 2^20 print without a decimal; 1572864 bytes take the other branch and print
  // "1.5 MB".
  if (bytes % (std::uint64_t{1} << 20) == 0)
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::string size_hint(const UploadTarget& target) {
  auto start = std::string(target.name) + " is " + megabytes(target.size);
  // Sends a request. Its result picks one of three wordings: project limit exceeded, bucket limit
  // lower, or limit unknown.
  auto limit = project_size_limit(target.base_url, target.key);
  // For 60000000 bytes against 52428800 the hint says "60.0 MB" and "at most 50 MB", plus the free
  // plan note. An object exactly at the limit is within it and falls to the bucket wording.
  if (limit && *limit < target.size)
    return start + " and this project takes at most " + limit_megabytes(*limit) + " per file" +
           (*limit == free_plan_limit ? " (the free plan's limit)" : "");
  // Within the project's limit, the bucket's own must be lower.
  if (limit)
    return start + ", more than bucket \"" + to_valid_utf8(target.bucket) +
           "\" takes per file (its own file size limit)";
  // No limit could be read, so the free plan's figure is given only as an example.
  return start + ", more than this project takes per file (" + limit_megabytes(free_plan_limit) +
         " on the free plan)";
}

std::string policy_hint(std::string_view verb, std::string_view name, std::string_view bucket) {
  return "The key may not " + std::string(verb) + " " + to_valid_utf8(name) + " in bucket \"" +
         to_valid_utf8(bucket) +
         "\" (a row-level security policy refused it) \u2013 see Check connection";
}

}  // namespace

std::string upload_failure_text(const http::Response& response) {
  return failure_with_body("Upload failed: ", response);
}

Error status_failure(std::string_view prefix, const http::Response& response,
                     std::string_view base_url, std::string_view bucket) {
  // Must come first, or a wrong bucket or key would be reported as a bare status.
  if (auto failure = settings_failure(response, bucket)) return *failure;
  return {.kind = ErrorKind::other,
          .text = std::string(prefix) + status_text(response.status),
          .hint = address_hint(base_url)};
}

Error upload_failure(const http::Response& response, const UploadTarget& target) {
  if (auto failure = settings_failure(response, target.bucket)) return *failure;
  auto text = upload_failure_text(response);
  // Size is tested before policy, so an answer carrying both 413 and 403 is told as too large.
  if (says_too_large(response))
    return {.kind = ErrorKind::too_large, .text = text, .hint = size_hint(target)};
  if (says_refused(response)) {
    note_policy_refusal(target.base_url, target.bucket);
    // With x-upsert the service asks for the right to overwrite where the object exists, else
    // for the right to create it; only the key's own view can tell which.
    auto verb = !target.replaces ? "create" : object_seen(target) ? "overwrite" : "upload";
    // The verb is "create" without a probe when the upload does not replace. Otherwise a seen
    // object gives "overwrite", and an unseen one the neutral "upload", since the probe cannot
    // tell absent from hidden.
    return {.kind = ErrorKind::refused,
            .text = text,
            .hint = policy_hint(verb, target.name, target.bucket)};
  }
  return {.kind = ErrorKind::other, .text = text, .hint = address_hint(target.base_url)};
}

Error delete_failure(const http::Response& response, std::string_view base_url,
                     std::string_view bucket, std::string_view name) {
  if (auto failure = settings_failure(response, bucket)) return *failure;
  auto text = failure_with_body("Delete failed: ", response);
  // Unlike upload_failure, a refused delete is not noted through note_policy_refusal.
  if (says_refused(response))
    return {.kind = ErrorKind::refused, .text = text, .hint = policy_hint("delete", name, bucket)};
  return {.kind = ErrorKind::other, .text = text, .hint = address_hint(base_url)};
}

std::optional<std::string> schemeless_address(std::string_view base_url) {
  auto base = http::trimmed_base(base_url);
  if (base.empty()) return std::nullopt;
  // Without curl nothing can be judged; the request then fails with why it cannot be loaded.
  auto calls = curl_calls();
  if (!calls) return std::nullopt;
  const auto* curl = *calls;
  auto parses = [&](unsigned flags) {
    // Each attempt gets a fresh handle, so the first parse cannot affect the second. A null handle
    // counts as not parsing.
    std::unique_ptr<CURLU, UrlDeleter> url(curl->url(), UrlDeleter{curl});
    return url && curl->url_set(url.get(), CURLUPART_URL, base.c_str(), flags) == CURLUE_OK;
  };
  // A bare host name fails the strict parse but passes once curl may guess a scheme, so it is
  // reported. An address with a scheme passes the first parse, and text that fails both has some
  // other fault; neither is reported.
  if (parses(0) || !parses(CURLU_GUESS_SCHEME)) return std::nullopt;
  return "The Supabase address \"" + to_valid_utf8(base) +
         "\" has no scheme \u2013 it should start with https://";
}

std::optional<std::string> api_path_in_address(std::string_view base_url) {
  auto base = http::trimmed_base(base_url);
  for (std::string_view path : {"/storage/v1", "/rest/v1"}) {
    // An address that is nothing but the path is skipped, because removing it would leave no
    // project address to suggest.
    if (!base.ends_with(path) || base.size() == path.size()) continue;
    // Keeps what precedes the suffix: a base of 28 characters ending in "/rest/v1" (8) leaves the
    // first 20.
    auto project = base.substr(0, base.size() - path.size());
    return "The Supabase address ends in " + std::string(path) +
           ", which Quindle adds itself \u2013 use " + to_valid_utf8(project);
  }
  return std::nullopt;
}

}  // namespace quindle::supabase
