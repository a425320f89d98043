#include "supabase/storage_failures.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "supabase/curl_calls.h"
#include "supabase/storage_client.h"

namespace quindle::supabase {

namespace {

struct UrlDeleter {
  const CurlCalls* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};

// The service's JSON error body: {"statusCode":"404","error":"Bucket not found",...}; anything
// else reads as empty.
nlohmann::json error_fields(const http::Response& response) {
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

std::string text_field(const nlohmann::json& fields, const char* name) {
  auto found = fields.find(name);
  return found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string lowered(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string bucket_missing_text(std::string_view bucket) {
  return "Bucket \"" + to_valid_utf8(bucket) + "\" not found";
}

bool says_bucket_missing(const http::Response& response) {
  if (response.status == 0 || is_success(response.status)) return false;
  if (http::trim(response.body) == "Bucket not found") return true;
  auto fields = error_fields(response);
  return text_field(fields, "error") == "Bucket not found" ||
         text_field(fields, "code") == "NoSuchBucket";
}

std::optional<std::string> key_refusal(const http::Response& response) {
  if (response.status == 0 || is_success(response.status)) return std::nullopt;
  auto fields = error_fields(response);
  auto inner = text_field(fields, "statusCode");
  // A 403 also refuses what row-level policies forbid a valid key; only one that speaks of the
  // key or its token is about the key itself.
  auto message = lowered(text_field(fields, "message"));
  bool about_key = message.find("jwt") != std::string::npos ||
                   message.find("jws") != std::string::npos ||
                   message.find("signature") != std::string::npos ||
                   message.find("api key") != std::string::npos;
  bool refused = response.status == 401 || inner == "401" ||
                 text_field(fields, "code") == "InvalidJWT" ||
                 text_field(fields, "error") == "InvalidJWT" ||
                 ((response.status == 403 || inner == "403") && about_key);
  if (!refused) return std::nullopt;
  return "The Supabase key was refused (HTTP " + std::to_string(response.status) +
         ") \u2013 check it in Settings";
}

std::optional<std::string> settings_refusal(const http::Response& response,
                                            std::string_view bucket) {
  if (says_bucket_missing(response)) return bucket_missing_text(bucket);
  return key_refusal(response);
}

std::string upload_failure_text(const http::Response& response) {
  std::string text =
      response.error.empty() ? body_text(response.body, response.content_type) : std::string();
  if (response.cut) text += cut_mark;
  return "Upload failed: " + status_text(response.status) + " " + text;
}

std::optional<std::string> schemeless_address(std::string_view base_url) {
  auto base = http::trimmed_base(base_url);
  if (base.empty()) return std::nullopt;
  // Without curl nothing can be judged; the request then fails with why it cannot be loaded.
  auto calls = curl_calls();
  if (!calls) return std::nullopt;
  const auto* curl = *calls;
  auto parses = [&](unsigned flags) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl->url(), UrlDeleter{curl});
    return url && curl->url_set(url.get(), CURLUPART_URL, base.c_str(), flags) == CURLUE_OK;
  };
  if (parses(0) || !parses(CURLU_GUESS_SCHEME)) return std::nullopt;
  return "The Supabase address \"" + to_valid_utf8(base) +
         "\" has no scheme \u2013 it should start with https://";
}

}  // namespace quindle::supabase
