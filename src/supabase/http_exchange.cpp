/*
 * Carries out one HTTP request with libcurl and reports how it ended. perform checks the address
 * and key, sets up the handles and passes control to drive, which runs the transfer on the calling
 * thread while the callbacks fill a shared Exchange. A callback that wants to stop records its
 * reason there and returns a short count; drive later reads that reason ahead of libcurl's own
 * error. An answer that broke off comes back as a Response, not a failure, so that callers can use
 * worth_repeating and wait_before_repeat to try again.
 */
#include "supabase/http_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "supabase/curl_calls.h"

namespace quindle::supabase::http {

namespace {

// Only reached once perform has found the table.
const CurlCalls& curl() { return **curl_calls(); }

using Clock = std::chrono::steady_clock;

// unique_ptr skips the deleter for null, so these run only for handles that were really made,
// which means the curl table was found.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Detaches the easy handle before either handle is cleaned up, whichever way the request ends.
struct Attachment {
  CURLM* multi;
  CURL* easy;
  // libcurl wants an easy handle taken out of its multi handle before either is cleaned up.
  ~Attachment() { curl().multi_remove_handle(multi, easy); }
};

// How often the transfer loop looks at the clock and at progress when nothing else wakes it.
constexpr auto tick = std::chrono::milliseconds(100);

// Changes ASCII letters only and ignores the locale, as header names need.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The transfer's state, shared with libcurl's callbacks on the calling thread only.
struct Exchange {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  // How much of the body of an answer outside 2xx is kept for quoting.
  std::size_t quoted_limit = 0;
  // Set once a final head has come; while it is false there is no status to report.
  bool head_in = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t received = 0;  // of a successful body
  std::uint64_t sent = 0;      // of the request body, handed to libcurl
  std::uint64_t moved = 0;     // bytes either way, for the stall clock
  std::optional<Error> send_error;
  std::optional<Error> refused;  // why the body was not taken whole
  // A successful answer to a resumed download that is not the rest of the same object.
  bool mismatched = false;
  // An error body was stopped on purpose, so the write error libcurl then reports is not one.
  bool cut = false;
  ProgressStep step;
  bool body_sent = false;
};

// Once the last part has gone out whole the server may already have acted on it, so stopping is no
// longer offered. Earlier parts of an upload stay cancellable.
bool committed(const Exchange& exchange) {
  return exchange.body_sent && exchange.request->last_part;
}

// Runs inside multi_perform and returns 0 throughout, since another value would abort the
// transfer. Stopping is left to the loop in drive.
int on_transfer(void* user, curl_off_t download_total, curl_off_t downloaded,
                curl_off_t upload_total, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto& request = *exchange.request;
  // The total is 0 while there is no body to send, so a download does not count as sent.
  if (upload_total > 0 && uploaded >= upload_total) exchange.body_sent = true;
  if (!request.progress) return 0;
  auto& step = exchange.step;
  bool upload = step.phase == ProgressPhase::upload;
  auto total = upload ? upload_total : download_total;
  // Counts from the start of the whole object: with 1000 bytes done before and 200 now, the step
  // says 1200, and a remaining length of 500 makes the total 1500.
  auto done = request.done_before + static_cast<std::uint64_t>(upload ? uploaded : downloaded);
  // Uploads know their object's size from the start; a download learns it from the head.
  std::optional<std::uint64_t> whole = step.bytes_total;
  if (!upload && total > 0) whole = request.done_before + static_cast<std::uint64_t>(total);
  // libcurl calls often; the step changes only when bytes move or the upload becomes final.
  if (done == step.bytes_done && step.cancellable == !committed(exchange) &&
      whole == step.bytes_total)
    return 0;
  step.bytes_done = done;
  step.bytes_total = whole;
  step.cancellable = !committed(exchange);
  request.progress->report(step);
  return 0;
}

// Stopping ends a transfer unless the last part of an upload has already gone out whole.
bool stop_requested(const Exchange& exchange) {
  // A request without a progress object cannot be stopped.
  const auto* progress = exchange.request->progress;
  return progress && !committed(exchange) && progress->cancelled();
}

std::string over_limit_text(std::uint64_t limit) {
  return "response body is larger than " + std::to_string(limit) + " bytes";
}

std::optional<std::string> header_of(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  // Keys are stored in lower case, so the name must be given that way too. Of repeated headers the
  // first one counts.
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

// Whether a resumed download is answered with the rest of the same object.
bool is_the_rest(const Exchange& exchange) {
  const auto& request = *exchange.request;
  if (exchange.status != 206) return false;
  auto range = header_of(exchange.headers, "content-range");
  // For a resume from 500 the range must start with "bytes 500-"; the dash keeps 5000 from
  // matching.
  auto expected = "bytes " + std::to_string(request.resume_from) + "-";
  if (!range || !range->starts_with(expected)) return false;
  // An ETag is quoted or starts with W/; any other validator is taken as a Last-Modified date. If
  // the answer lacks the header, the comparison fails and the bytes are not joined to the old
  // ones.
  bool is_etag = request.validator.starts_with("\"") || request.validator.starts_with("W/");
  return header_of(exchange.headers, is_etag ? "etag" : "last-modified") == request.validator;
}

// Called for one header line at a time, including the status line and the blank line that ends a
// head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  size_t length = size * count;
  exchange.moved += length;
  auto line = trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A new status line starts another head, as after a 100 Continue, and headers of the earlier
    // one must not mix with it.
    exchange.headers.clear();
    return length;
  }
  if (!line.empty()) {
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      exchange.headers.emplace_back(lowered(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
    return length;
  }
  // The blank line that ends a final (not 1xx) head.
  long status = 0;
  curl().easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
  // An interim head is passed over, so status and head_in speak of the final answer.
  if (status < 200) return length;
  exchange.status = status;
  exchange.head_in = true;
  // An error answer skips the resume and size checks; on_body limits how much of it is kept.
  if (!is_success(status)) return length;
  const auto& request = *exchange.request;
  if (request.resume_from > 0 && !is_the_rest(exchange)) {
    exchange.mismatched = true;
    // Taking fewer bytes than offered makes libcurl end the transfer, here before any body reaches
    // the response file.
    return 0;
  }
  curl_off_t declared = -1;
  curl().easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  // Stays negative when the server declares no length; the limit is then kept by on_body alone.
  if (declared >= 0) {
    if (static_cast<std::uint64_t>(declared) > request.body_limit) {
      exchange.refused = Error{ErrorKind::too_large, over_limit_text(request.body_limit)};
      return 0;
    }
    // The declared length has passed the limit above, so a server cannot cause a larger
    // reservation than the caller allowed.
    if (!request.response_file) exchange.body.reserve(static_cast<size_t>(declared));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  size_t length = size * count;
  exchange.moved += length;
  const auto& request = *exchange.request;
  if (!is_success(exchange.status)) {
    // Only the start of an error body is ever quoted, so the rest is not waited for.
    size_t room = exchange.quoted_limit - std::min(exchange.body.size(), exchange.quoted_limit);
    // With a limit of 100, 90 bytes held and 30 arriving, room is 10: ten are kept and the
    // transfer is cut. If all 30 fitted, it would go on.
    exchange.body.append(data, std::min(length, room));
    if (length <= room) return length;
    exchange.cut = true;
    return 0;
  }
  // received never passes the limit, so the subtraction cannot wrap, whereas adding the two
  // lengths might. With a limit of 1000 and 900 received, 100 more are taken and 101 are refused.
  if (length > request.body_limit - exchange.received) {
    exchange.refused = Error{ErrorKind::too_large, over_limit_text(request.body_limit)};
    return 0;
  }
  exchange.received += length;
  if (!request.response_file) {
    exchange.body.append(data, length);
    return length;
  }
  if (auto written = request.response_file->append(std::string_view(data, length)); !written) {
    // Keeps the reason the file gave; libcurl would only say that writing failed.
    exchange.refused = written.error();
    return 0;
  }
  return length;
}

// Hands out the next stretch of the body, from a file or from memory. Once everything is sent the
// length is 0, which tells libcurl that the body is over.
size_t on_send(char* out, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const auto& body = exchange.request->body;
  auto length =
      static_cast<size_t>(std::min<std::uint64_t>(size * count, body.size() - exchange.sent));
  if (body.file) {
    // The offset is where this request's part starts in the file, and sent counts from there, so
    // one file can go out in several requests.
    if (auto read = body.file->read_at(body.offset + exchange.sent, out, length); !read) {
      exchange.send_error = read.error();
      return CURL_READFUNC_ABORT;
    }
  } else {
    std::copy_n(body.bytes.data() + exchange.sent, length, out);
  }
  exchange.sent += length;
  exchange.moved += length;
  return length;
}

// libcurl goes back to the start when it must send the body again (a connection reused after
// the server closed it).
int on_rewind(void* user, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<Exchange*>(user);
  // An offset beyond the body is refused, because on_send subtracts sent from the size and would
  // wrap.
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > exchange.request->body.size())
    return CURL_SEEKFUNC_CANTSEEK;
  // Only the position goes back. moved keeps growing, as it merely shows the stall clock that
  // something happened.
  exchange.sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::string curl_text(CURLcode code, const char* error_buffer) {
  // libcurl leaves the buffer empty when it has nothing more exact to say than the general text
  // for the code.
  return error_buffer[0] != '\0' ? std::string(error_buffer) : curl().easy_strerror(code);
}

// The connection went away under the request, which the same request may well get past.
bool dropped(CURLcode code) {
  // These codes set broken in the response, which worth_repeating takes as a reason to try again.
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE;
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and be refused as control characters.
    // Line breaks must be refused, as they would end the header and begin another.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// The address read by the URL rules, refused unless it is http or https.
Result<Url> parsed_address(const std::string& address) {
  Url url(curl().url());
  if (!url) return fail(transport_text(builder_error, address, "out of memory"));
  if (auto code = curl().url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK)
    return fail(transport_text(builder_error, address, curl().url_strerror(code)));
  char* scheme = nullptr;
  if (curl().url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return fail(transport_text(builder_error, address, "URL has no scheme"));
  std::string scheme_text(scheme);
  // libcurl allocated the text, so it goes back through libcurl's own free once it has been
  // copied.
  curl().free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    return fail(transport_text(builder_error, address, "URL scheme is not allowed"));
  return url;
}

// Gives nothing for a part the address does not name; a port is not filled in from the scheme.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl().url_get(url, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl().free(value);
  return text;
}

// The server a request goes to, as the player's settings name it.
struct Server {
  std::string host;       // "the server" when the address names none
  std::string host_port;  // "127.0.0.1:54321", or the host alone
  bool https = false;
};

Server server_of(CURLU* url) {
  Server server;
  server.host = part_of(url, CURLUPART_HOST).value_or("the server");
  auto port = part_of(url, CURLUPART_PORT);
  server.host_port = port ? server.host + ":" + *port : server.host;
  server.https = part_of(url, CURLUPART_SCHEME) == "https";
  return server;
}

// What a player can do about a request that reached no server: the usual mistakes in the
// address, told in their terms.
std::string unreachable_hint(CURLcode code, const Server& server) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "No computer is known as " + server.host +
             " \u2013 check the Supabase address in Settings";
    case CURLE_COULDNT_CONNECT:
      return "Nothing answers at " + server.host_port +
             " \u2013 is the Supabase address right, and is the server running?";
    case CURLE_SSL_CONNECT_ERROR:
      if (!server.https) return {};
      return "The server at " + server.host_port +
             " does not answer https \u2013 a local or self-hosted Supabase without TLS is "
             "reached with an address that starts with http://";
    default:
      return {};
  }
}

// "30 s", "0.4 s".
std::string seconds_text(std::chrono::milliseconds period) {
  auto milliseconds = period.count();
  std::string text = std::to_string(milliseconds / 1000);
  // For 400 ms the whole part is "0" and the fraction ".400", cut to ".4", giving "0.4 s". The
  // rest is not 0 here, so dropping zeros stops at a digit before it reaches the point.
  if (auto rest = milliseconds % 1000; rest != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(rest));
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text + " s";
}

Result<HeaderList> header_list(const Request& request, std::string_view key) {
  if (!valid_header_value(key))
    return fail(transport_text(builder_error, request.address, "failed to parse header value"));
  // libcurl drops a header given with nothing after the colon; "name;" sends it empty.
  std::vector<std::string> lines = {"Authorization: Bearer " + std::string(key),
                                    key.empty() ? "apikey;" : "apikey: " + std::string(key)};
  lines.insert(lines.end(), request.headers.begin(), request.headers.end());
  // Suppresses libcurl's own "Expect: 100-continue", which would hold a large upload back.
  lines.emplace_back("Expect:");
  HeaderList headers;
  for (const auto& line : lines) {
    // On failure the old list is untouched and still owned by headers, which frees it on return.
    curl_slist* grown = curl().slist_append(headers.get(), line.c_str());
    if (!grown) return fail(transport_text(builder_error, request.address, "out of memory"));
    // The grown list contains the old one, so ownership is let go first; a plain reset would free
    // the nodes it is about to hold.
    static_cast<void>(headers.release());
    headers.reset(grown);
  }
  return headers;
}

std::string content_type_of(CURL* handle) {
  char* type = nullptr;
  // The text belongs to the handle, hence the copy; it is null when the answer named no type.
  curl().easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  return type ? std::string(type) : std::string();
}

// Drives the transfer to its end. The connect limit is libcurl's own; from the moment the
// request can go out, the stall clock restarts whenever a byte moves either way.
Result<Response> drive(CURLM* multi, Exchange& exchange, const Server& server,
                       const ClientLimits& limits, const char* error_buffer) {
  const auto& address = exchange.request->address;
  auto last_moved = Clock::now();
  std::uint64_t moved_seen = 0;
  bool connected = false;
  int running = 1;
  for (;;) {
    if (auto code = curl().multi_perform(multi, &running); code != CURLM_OK)
      return fail(ErrorKind::unreachable,
                  transport_text(sending_error, address, curl().multi_strerror(code)));
    // Tested before the stop request, so a transfer that has just finished is not reported as
    // cancelled.
    if (running == 0) break;
    if (stop_requested(exchange)) return fail_cancelled();
    auto now = Clock::now();
    if (!connected) {
      curl_off_t ready = 0;
      curl().easy_getinfo(exchange.handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
      // The pretransfer time stays 0 until the connection is ready for the request. Until then
      // last_moved is moved along with the clock, so a slow connect uses up none of the stall
      // limit.
      connected = ready > 0 || exchange.moved > 0;
      last_moved = now;
    } else if (exchange.moved != moved_seen) {
      moved_seen = exchange.moved;
      last_moved = now;
    } else if (now - last_moved >= limits.stall_timeout) {
      return fail("No data from " + server.host + " for " + seconds_text(limits.stall_timeout));
    }
    auto left = connected ? limits.stall_timeout - (now - last_moved) : Clock::duration(tick);
    // Rounding down could wake the loop just short of the limit, so 1 ms is added. With 49.5 ms
    // left the wait is 50 ms; with 20 s left the clamp brings it down to one tick, so that a stop
    // is noticed soon.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    curl().multi_poll(multi, nullptr, 0,
                      static_cast<int>(std::clamp<long long>(wait, 1, tick.count())), nullptr);
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  // The multi handle drives a single transfer, so the one finished message holds its result.
  while (CURLMsg* message = curl().multi_info_read(multi, &pending))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  // Comes first because a body file that could not be read is the true cause; libcurl would only
  // tell of an aborted callback.
  if (exchange.send_error) return fail(*exchange.send_error);
  Response response;
  response.status = exchange.status;
  response.content_type = content_type_of(exchange.handle);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  response.received = exchange.received;
  response.cut = exchange.cut;
  response.body_sent = exchange.body_sent;
  if (!exchange.head_in) {
    // A transfer that ended without an error but also without a final head still gave no answer.
    if (result == CURLE_OK) result = CURLE_GOT_NOTHING;
    auto text = transport_text(sending_error, address, curl_text(result, error_buffer));
    // A dropped connection is returned as status 0 with broken set, so the caller may repeat it.
    // Other causes, such as an unknown host, fail at once with a hint.
    if (!dropped(result))
      return fail(ErrorKind::unreachable, text, unreachable_hint(result, server));
    response.status = 0;
    response.error = std::move(text);
    response.broken = true;
    return response;
  }
  response.mismatched = exchange.mismatched;
  // A reason recorded by a callback goes before libcurl's text. A cut error body or a mismatched
  // resume leaves error empty, as both were stopped on purpose and are told by their own flags.
  if (exchange.refused) {
    response.error = exchange.refused->text;
  } else if (result != CURLE_OK && !exchange.cut && !exchange.mismatched) {
    response.error = curl_text(result, error_buffer);
    response.broken = dropped(result);
  }
  return response;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Lowers the name first, since header_of compares it exactly with the stored lower-case keys.
  return header_of(headers, lowered(name));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are removed only at the back. The blank line after a head thus becomes empty, which
  // is how on_header recognises it.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Gives "kind for url (address): detail"; without a detail the text ends at the bracket.
std::string transport_text(std::string_view kind, std::string_view address,
                           std::string_view detail) {
  std::string text(kind);
  text += " for url (";
  text += address;
  text += ")";
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

std::string trimmed_base(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

bool worth_repeating(const Response& response) {
  // Asked before the status, because a body can break off after a head that said 200.
  if (response.broken) return true;
  return response.status == 429 || (response.status >= 500 && response.status <= 599);
}

Result<void> wait_before_repeat(int repeat, const ClientLimits& limits, Progress* progress) {
  // The pause doubles: repeat 1 waits one retry_pause, repeat 2 two and repeat 3 four. The
  // exponent stops at 10, so it does not grow past 1024 pauses.
  auto until = Clock::now() + limits.retry_pause * (1 << std::clamp(repeat - 1, 0, 10));
  while (Clock::now() < until) {
    if (progress && progress->cancelled()) return fail_cancelled();
    // Sleeps at most 50 ms at a time, so a stop is noticed during a long pause.
    std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), tick / 2));
  }
  // Catches a stop that came during the last nap, or when the pause was too short for the loop to
  // run.
  if (progress && progress->cancelled()) return fail_cancelled();
  return {};
}

Result<Response> perform(const Request& request, std::string_view key, const ClientLimits& limits) {
  // Must come before anything else here: curl() uses the table without checking that it was found.
  if (auto calls = curl_calls(); !calls)
    return fail(transport_text(builder_error, request.address, calls.error().text));
  auto url = parsed_address(request.address);
  if (!url) return fail(url.error());
  auto headers = header_list(request, key);
  if (!headers) return fail(headers.error());

  Easy easy(curl().easy_init());
  Multi multi(curl().multi_init());
  if (!easy || !multi)
    return fail(transport_text(builder_error, request.address, "could not create the HTTP client"));
  CURL* handle = easy.get();
  Exchange exchange;
  exchange.handle = handle;
  exchange.request = &request;
  exchange.quoted_limit = limits.quoted_error_bytes;
  exchange.step = request.step;
  // libcurl writes here during the transfer, so the buffer lives in this function and is lent to
  // drive.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // libcurl keeps the pointers to this address and to the header list without copying them. Both
  // are declared before the easy handle and so outlive it.
  curl().easy_setopt(handle, CURLOPT_CURLU, url->get());
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which is not safe in a program with several
  // threads.
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // libcurl takes 0 as its own default of minutes, so the limit is at least 1 ms.
  curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, limits.connect_timeout.count())));
  // A stop while a name is still being looked up must not wait for the lookup to end.
  curl().easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_transfer);
  curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  // libcurl leaves the transfer callback off by default; without this line on_transfer would not
  // run and body_sent would stay false.
  curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Tells libcurl not to wait for the body that the headers of a HEAD answer may announce.
  if (request.method == "HEAD") curl().easy_setopt(handle, CURLOPT_NOBODY, 1L);
  if (request.method == "DELETE" || request.method == "OPTIONS")
    curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST" || request.method == "PATCH") {
    curl().easy_setopt(handle, CURLOPT_POST, 1L);
    // PATCH is sent as a POST with another method word, so both share the upload setup below.
    if (request.method == "PATCH") curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
    // Read as it goes out, with its length declared up front.
    curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    curl().easy_setopt(handle, CURLOPT_READFUNCTION, on_send);
    curl().easy_setopt(handle, CURLOPT_READDATA, &exchange);
    curl().easy_setopt(handle, CURLOPT_SEEKFUNCTION, on_rewind);
    curl().easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
  }

  if (curl().multi_add_handle(multi.get(), handle) != CURLM_OK)
    return fail(transport_text(builder_error, request.address, "could not create the HTTP client"));
  // Declared after both handles and so destroyed first, which detaches the transfer before they
  // are cleaned up, also when drive returns early on a stop or a stall.
  Attachment attachment{multi.get(), handle};
  return drive(multi.get(), exchange, server_of(url->get()), limits, error_buffer);
}

}  // namespace quindle::supabase::http
