#pragma once

// One HTTP request of the storage client, on a libcurl handle of its own, driven to its end under
// the client's limits: a connection within the connect limit, then never longer than the stall
// limit without a byte moving either way, and a stop within a tenth of a second of progress
// asking for one, whatever the server does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/progress.h"
#include "common/result.h"
#include "platform/disk.h"
#include "supabase/storage_client.h"

namespace quindle::supabase::http {

// A request body: bytes in memory, or `length` bytes of a file from `offset`.
struct Body {
  std::string_view bytes;
  const platform::TempFile* file = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t size() const { return file ? length : bytes.size(); }
};

struct Request {
  std::string method;  // GET, HEAD, POST, PATCH, DELETE or OPTIONS
  std::string address;
  std::vector<std::string> headers{};           // beyond the two key headers, in sending order
  Body body{};                                  // sent with POST and PATCH
  platform::TempFile* response_file = nullptr;  // takes a successful body instead of Response
  std::uint64_t body_limit = 0;                 // the most a successful response body may hold
  Progress* progress = nullptr;   // told of the body's bytes moving, asked whether to stop
  ProgressStep step{};            // phase and item of what progress is told
  std::uint64_t done_before = 0;  // the object's bytes moved by earlier requests
  bool last_part = true;  // an upload body that, once out whole, may have changed the object
  // A download that goes on from byte resume_from takes only the rest of the object that
  // `validator` (its ETag or Last-Modified) names; any other answer is refused as mismatched.
  std::uint64_t resume_from = 0;
  std::string validator{};
};

// What came back. Header names are kept in lower case, those of the final head only.
struct Response {
  long status = 0;  // 0 when no head arrived
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // a success body that went to no file; the start of an error body
  std::uint64_t received = 0;  // of a success body, wherever it went
  std::string error;    // why the exchange broke off: the whole text when no head came, else the
                        // body's failure
  bool broken = false;  // the connection dropped; the same request may get through
  bool cut = false;     // an error body went on past the part kept
  bool mismatched = false;  // a resumed download was answered with something else than its rest
  bool body_sent = false;   // the request body went out whole

  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request. Fails with the text to show when it cannot be formed, cannot connect, stalls
// past the limit, or progress asks it to stop before a last part's body is out; a dropped
// connection is answered as a Response with `broken` set instead, so the caller may repeat it.
Result<Response> perform(const Request& request, std::string_view key, const ClientLimits& limits);

// A dropped connection, a server error (5xx) or "Too Many Requests" (429).
bool worth_repeating(const Response& response);

// Waits before repeat number `repeat` (from 1): the limits' pause, doubled for each repeat
// before. Fails with cancelled_error as soon as progress asks to stop.
Result<void> wait_before_repeat(int repeat, const ClientLimits& limits, Progress* progress);

// "<kind> for url (<address>): <detail>", the frame of every failure of a request itself.
std::string transport_text(std::string_view kind, std::string_view address,
                           std::string_view detail);
constexpr auto builder_error = "builder error";
constexpr auto sending_error = "error sending request";
constexpr auto decoding_error = "error decoding response body";

// The base address without its trailing slashes.
std::string trimmed_base(std::string_view base_url);

bool equals_ignoring_case(std::string_view a, std::string_view b);
// Without blanks, tabs and line ends on either side.
std::string_view trim(std::string_view text);

}  // namespace quindle::supabase::http
