#include "supabase/resumable_upload.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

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

  // Counts a failed attempt and waits before the next one; fails once the retries are spent.
  auto try_again = [&](const std::string& why) -> Result<void> {
    if (offset > offset_at_failure) failures = 0;
    offset_at_failure = offset;
    if (++failures > limits.retries) return fail(why);
    return http::wait_before_repeat(failures, limits, committed ? nullptr : &progress);
  };
  auto failure_of = [](const http::Response& response) {
    return response.status == 0 ? response.error : upload_failure_text(response);
  };
  auto refusal = [&](const http::Response& response) {
    return settings_refusal(response, bucket).value_or(upload_failure_text(response));
  };

  for (;;) {
    if (!upload) {
      http::Request create{
          "POST",
          endpoint,
          {tus_version, "Upload-Length: " + std::to_string(size),
           "Upload-Metadata: bucketName " + base64(bucket) + ",objectName " + base64(name) +
               ",contentType " + base64("application/zip") + ",cacheControl " + base64("no-cache"),
           "x-upsert: true", "Content-Type:"}};
      create.progress = &progress;
      create.step = step;
      create.last_part = false;
      auto response = http::perform(create, key, limits);
      if (!response) return fail(response.error());
      if (http::worth_repeating(*response)) {
        if (auto waited = try_again(failure_of(*response)); !waited) return waited;
        continue;
      }
      if (response->status != 201) return fail(refusal(*response));
      upload = upload_address(endpoint, response->header("location"));
      if (!upload) return fail("Upload failed: the service named no address for the upload");
      offset = 0;
      offset_known = true;
      continue;
    }

    if (!offset_known) {
      http::Request ask{"HEAD", *upload, {tus_version}};
      ask.progress = committed ? nullptr : &progress;
      ask.step = step;
      ask.last_part = false;
      auto response = http::perform(ask, key, limits);
      if (!response) return fail(response.error());
      if (http::worth_repeating(*response)) {
        if (auto waited = try_again(failure_of(*response)); !waited) return waited;
        continue;
      }
      // An upload the service no longer knows (expired, or never stored) starts over.
      if (response->status == 404 || response->status == 410) {
        upload.reset();
        continue;
      }
      auto held = number_of(response->header("upload-offset"));
      if (response->status < 200 || response->status > 299 || !held || *held > size)
        return fail(refusal(*response));
      offset = *held;
      offset_known = true;
      if (offset == size) return {};
      continue;
    }

    auto length = std::min(limits.resumable_piece, size - offset);
    http::Request send{"PATCH",
                       *upload,
                       // The service checks every request, the last one too, for the right to
                       // replace the object.
                       {tus_version, "Upload-Offset: " + std::to_string(offset),
                        "Content-Type: application/offset+octet-stream", "x-upsert: true"},
                       piece_of(object, offset, length)};
    send.progress = committed ? nullptr : &progress;
    send.step = step;
    send.done_before = offset;
    send.last_part = offset + length == size;
    auto response = http::perform(send, key, limits);
    if (!response) return fail(response.error());
    if (send.last_part && response->body_sent) committed = true;
    if (http::worth_repeating(*response) || response->status == 409) {
      offset_known = false;
      if (auto waited = try_again(failure_of(*response)); !waited) return waited;
      continue;
    }
    if (response->status < 200 || response->status > 299) return fail(refusal(*response));
    auto held = number_of(response->header("upload-offset"));
    if (!held || *held <= offset || *held > size)
      return fail("Upload failed: the service confirmed no progress of the upload");
    offset = *held;
    failures = 0;
    if (offset == size) return {};
  }
}

}  // namespace quindle::supabase
