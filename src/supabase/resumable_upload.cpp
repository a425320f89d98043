#include "supabase/resumable_upload.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "supabase/storage_failures.h"

namespace quindle::supabase {

namespace {

constexpr auto tus_version = "Tus-Resumable: 1.0.0";

std::optional<std::uint64_t> number_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The upload's own address under the endpoint. The service names it by a full address made from
// what it believes its host to be; only its last segment, the upload's id, is taken, so that the
// key never goes anywhere but the configured address.
std::optional<std::string> upload_address(const std::string& endpoint,
                                          const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  std::string_view path = *location;
  path = path.substr(0, path.find_first_of("?#"));
  while (path.ends_with("/")) path.remove_suffix(1);
  auto id = path.substr(path.rfind('/') + 1);
  if (id.empty()) return std::nullopt;
  return endpoint + "/" + std::string(id);
}

http::Body piece_of(const http::Body& object, std::uint64_t offset, std::uint64_t length) {
  if (object.file) return {{}, object.file, object.offset + offset, length};
  return {object.bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length))};
}

}  // namespace

Result<void> upload_resumable(std::string_view base_url, std::string_view key,
                              std::string_view bucket, std::string_view name,
                              const http::Body& object, const ClientLimits& limits,
                              Progress& progress) {
  const auto size = object.size();
  const auto endpoint = http::trimmed_base(base_url) + "/storage/v1/upload/resumable";
  ProgressStep step;
  step.phase = ProgressPhase::upload;
  step.item = std::string(name);
  step.bytes_total = size;

  std::optional<std::string> upload;  // the upload's address, once created
  std::uint64_t offset = 0;           // what the service holds, when known
  bool offset_known = false;
  // Once the last piece went out whole the service may already hold the object: from then on
  // the upload runs to its answer.
  bool committed = false;
  int failures = 0;  // in a row, without the offset moving
  std::uint64_t offset_at_failure = 0;

  auto refusal = [&](const http::Response& response) {
    return upload_failure(response, {base_url, key, bucket, name, size});
  };
  // Sends one request of the upload with the headers every one carries. Answers nothing when it
  // is to be sent again (after waiting), or fails once the retries are spent.
  auto exchange = [&](std::string method, std::string address, std::vector<std::string> headers,
                      http::Body body = {}) -> Result<std::optional<http::Response>> {
    http::Request request{std::move(method), std::move(address), {tus_version}, body};
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    request.progress = committed ? nullptr : &progress;
    request.step = step;
    request.done_before = offset_known ? offset : 0;
    request.last_part = request.method == "PATCH" && offset + body.size() == size;
    auto response = http::perform(request, key, limits);
    if (!response) return fail(response.error());
    if (request.last_part && response->body_sent) committed = true;
    // A 409 is another request on the same upload, or an offset the service does not hold.
    if (!http::worth_repeating(*response) && response->status != 409) return response;
    if (offset > offset_at_failure) failures = 0;
    offset_at_failure = offset;
    auto why = response->status == 0 ? response->error : upload_failure_text(*response);
    if (++failures > limits.retries) return fail(why);
    if (auto waited = http::wait_before_repeat(failures, limits, request.progress); !waited)
      return fail(waited.error());
    return std::nullopt;
  };

  for (;;) {
    if (!upload) {
      auto created = exchange(
          "POST", endpoint,
          {"Upload-Length: " + std::to_string(size),
           "Upload-Metadata: bucketName " + base64(bucket) + ",objectName " + base64(name) +
               ",contentType " + base64("application/zip") + ",cacheControl " + base64("no-cache"),
           "x-upsert: true", "Content-Type:"});
      if (!created) return fail(created.error());
      if (!*created) continue;
      if ((*created)->status != 201) return fail(refusal(**created));
      upload = upload_address(endpoint, (*created)->header("location"));
      if (!upload) return fail("Upload failed: the service named no address for the upload");
      offset = 0;
      offset_known = true;
      continue;
    }

    if (!offset_known) {
      auto asked = exchange("HEAD", *upload, {});
      if (!asked) return fail(asked.error());
      if (!*asked) continue;
      const auto& response = **asked;
      // An upload the service no longer knows (expired, or never stored) starts over.
      if (response.status == 404 || response.status == 410) {
        upload.reset();
        continue;
      }
      auto held = number_of(response.header("upload-offset"));
      if (response.status < 200 || response.status > 299 || !held || *held > size)
        return fail(refusal(response));
      offset = *held;
      offset_known = true;
      if (offset == size) return {};
      continue;
    }

    // The service checks every request, the last one too, for the right to replace the object.
    auto sent = exchange("PATCH", *upload,
                         {"Upload-Offset: " + std::to_string(offset),
                          "Content-Type: application/offset+octet-stream", "x-upsert: true"},
                         piece_of(object, offset, std::min(limits.resumable_piece, size - offset)));
    if (!sent) return fail(sent.error());
    if (!*sent) {
      offset_known = false;
      continue;
    }
    const auto& response = **sent;
    if (response.status < 200 || response.status > 299) return fail(refusal(response));
    auto held = number_of(response.header("upload-offset"));
    if (!held || *held <= offset || *held > size)
      return fail("Upload failed: the service confirmed no progress of the upload");
    offset = *held;
    if (offset == size) return {};
  }
}

}  // namespace quindle::supabase
