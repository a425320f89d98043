#include "supabase/storage_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"

namespace quindle::supabase {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Detaches the easy handle before either handle is cleaned up, whichever way the request ends.
struct Attachment {
  CURLM* multi;
  CURL* easy;
  ~Attachment() { curl_multi_remove_handle(multi, easy); }
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Request {
  std::string method;
  std::string address;
  std::vector<std::string> headers;  // beyond the two key headers, in sending order
  std::string_view body;
  const platform::TempFile* body_file = nullptr;  // sent instead of body when given
  platform::TempFile* response_file = nullptr;    // takes a successful response body when given
  std::uint64_t body_limit = 0;                   // the most a successful response body may hold
  Progress* progress = nullptr;  // told of the object's bytes moving, asked whether to stop
  ProgressStep step{};           // phase and item of what progress is told
};

// What came back once the head arrived. A body that broke off leaves body_error set; an error
// body longer than the part kept for quoting is cut, and says so.
struct Response {
  long status = 0;
  std::string content_type;
  std::string body;
  std::string body_error;
  bool cut = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// The transfer's state, shared with libcurl's callbacks on the calling thread only.
struct Exchange {
  CURL* handle = nullptr;
  std::uint64_t body_limit = 0;
  std::size_t quoted_limit = 0;
  std::optional<Clock::time_point> head_at;
  long status = 0;
  std::string body;
  platform::TempFile* body_file = nullptr;  // where a successful body goes instead of body
  std::uint64_t received = 0;               // of a successful body
  const platform::TempFile* sent_file = nullptr;
  std::uint64_t sent = 0;  // of the request body read from sent_file
  std::optional<std::string> send_error;
  std::optional<std::string> refused;  // why the body was not taken whole
  bool cut = false;
  Progress* progress = nullptr;
  ProgressStep step;
  bool body_sent = false;  // the request body went out whole: stopping can no longer undo it
};

int on_transfer(void* user, curl_off_t download_total, curl_off_t downloaded,
                curl_off_t upload_total, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  auto& step = exchange.step;
  bool upload = step.phase == ProgressPhase::upload;
  auto total = upload ? upload_total : download_total;
  auto done = static_cast<std::uint64_t>(upload ? uploaded : downloaded);
  if (upload && total > 0 && uploaded >= total) exchange.body_sent = true;
  // libcurl calls often; the step changes only when bytes move or the upload becomes final.
  if (done == step.bytes_done && step.cancellable == !exchange.body_sent &&
      (total <= 0 || step.bytes_total))
    return 0;
  step.bytes_done = done;
  if (total > 0) step.bytes_total = static_cast<std::uint64_t>(total);
  step.cancellable = !exchange.body_sent;
  exchange.progress->report(step);
  return 0;
}

// Cancelling ends a transfer unless the upload's body has already gone out whole.
bool stop_requested(const Exchange& exchange) {
  return exchange.progress && !exchange.body_sent && exchange.progress->cancelled();
}

std::string over_limit_text(std::uint64_t limit) {
  return "response body is larger than " + std::to_string(limit) + " bytes";
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // Only the blank line that ends a final (not 1xx) head matters: it starts the body's time-out.
  if (!trim(std::string_view(data, size * count)).empty()) return size * count;
  long status = 0;
  curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size * count;
  exchange.status = status;
  exchange.head_at = Clock::now();
  curl_off_t declared = -1;
  curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (is_success(status) && declared >= 0) {
    if (static_cast<std::uint64_t>(declared) > exchange.body_limit) {
      exchange.refused = over_limit_text(exchange.body_limit);
      return 0;
    }
    if (!exchange.body_file) exchange.body.reserve(static_cast<size_t>(declared));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  size_t length = size * count;
  if (!is_success(exchange.status)) {
    // Only the start of an error body is ever quoted, so the rest is not waited for.
    size_t room = exchange.quoted_limit - std::min(exchange.body.size(), exchange.quoted_limit);
    exchange.body.append(data, std::min(length, room));
    if (length <= room) return length;
    exchange.cut = true;
    return 0;
  }
  if (length > exchange.body_limit - exchange.received) {
    exchange.refused = over_limit_text(exchange.body_limit);
    return 0;
  }
  exchange.received += length;
  if (!exchange.body_file) {
    exchange.body.append(data, length);
    return length;
  }
  if (auto written = exchange.body_file->append(std::string_view(data, length)); !written) {
    exchange.refused = written.error();
    return 0;
  }
  return length;
}

size_t on_send(char* out, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  auto length = static_cast<size_t>(
      std::min<std::uint64_t>(size * count, exchange.sent_file->size() - exchange.sent));
  if (auto read = exchange.sent_file->read_at(exchange.sent, out, length); !read) {
    exchange.send_error = read.error();
    return CURL_READFUNC_ABORT;
  }
  exchange.sent += length;
  return length;
}

// libcurl goes back to the start when it must send the body again (a connection reused after
// the server closed it).
int on_rewind(void* user, curl_off_t offset, int origin) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > exchange.sent_file->size())
    return CURL_SEEKFUNC_CANTSEEK;
  exchange.sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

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

constexpr auto builder_error = "builder error";
constexpr auto sending_error = "error sending request";

std::string curl_text(CURLcode code, const char* error_buffer) {
  return error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// The address read by the URL rules, refused unless it is http or https.
Result<Url> parsed_address(const std::string& address) {
  Url url(curl_url());
  if (!url) return fail(transport_text(builder_error, address, "out of memory"));
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK)
    return fail(transport_text(builder_error, address, curl_url_strerror(code)));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return fail(transport_text(builder_error, address, "URL has no scheme"));
  std::string scheme_text(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https")
    return fail(transport_text(builder_error, address, "URL scheme is not allowed"));
  return url;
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
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return fail(transport_text(builder_error, request.address, "out of memory"));
    static_cast<void>(headers.release());
    headers.reset(grown);
  }
  return headers;
}

std::string content_type_of(CURL* handle) {
  char* type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  return type ? std::string(type) : std::string();
}

// Drives the transfer until it ends or a time-out passes: the head's from the start, the body's
// from the head's arrival.
Result<Response> transfer(CURLM* multi, Exchange& exchange, const std::string& address,
                          const ClientLimits& limits, const char* error_buffer) {
  const auto head_deadline = Clock::now() + limits.head_timeout;
  int running = 1;
  for (;;) {
    if (auto code = curl_multi_perform(multi, &running); code != CURLM_OK)
      return fail(transport_text(sending_error, address, curl_multi_strerror(code)));
    if (running == 0) break;
    if (stop_requested(exchange)) return fail(cancelled_error);
    auto now = Clock::now();
    auto deadline = exchange.head_at ? *exchange.head_at + limits.body_timeout : head_deadline;
    if (now >= deadline) {
      if (!exchange.head_at)
        return fail(transport_text(sending_error, address,
                                   "Operation timed out after " +
                                       std::to_string(limits.head_timeout.count()) +
                                       " milliseconds without a response"));
      return Response{exchange.status, content_type_of(exchange.handle), std::move(exchange.body),
                      "Operation timed out after " + std::to_string(limits.body_timeout.count()) +
                          " milliseconds while receiving the response body",
                      exchange.cut};
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 200)), nullptr);
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending))
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  if (exchange.send_error) return fail(*exchange.send_error);
  if (!exchange.head_at) {
    if (result == CURLE_OK) result = CURLE_GOT_NOTHING;
    return fail(transport_text(sending_error, address, curl_text(result, error_buffer)));
  }
  Response response{exchange.status,
                    content_type_of(exchange.handle),
                    std::move(exchange.body),
                    {},
                    exchange.cut};
  if (exchange.refused)
    response.body_error = *exchange.refused;
  else if (result != CURLE_OK && !exchange.cut)
    response.body_error = curl_text(result, error_buffer);
  return response;
}

// Sends one request on a handle of its own. Fails only when no response head arrived; a body
// that fails after the head is reported inside the Response.
Result<Response> perform(const Request& request, std::string_view key, const ClientLimits& limits) {
  init_curl_once();
  auto url = parsed_address(request.address);
  if (!url) return fail(url.error());
  auto headers = header_list(request, key);
  if (!headers) return fail(headers.error());

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi)
    return fail(transport_text(builder_error, request.address, "could not create the HTTP client"));
  CURL* handle = easy.get();
  Exchange exchange;
  exchange.handle = handle;
  exchange.body_limit = request.body_limit;
  exchange.quoted_limit = limits.quoted_error_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_CURLU, url->get());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  if (request.progress) {
    exchange.progress = request.progress;
    exchange.step = request.step;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  exchange.body_file = request.response_file;
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    if (request.body_file) {
      // Read as it goes out, with its length declared up front as for a body in memory.
      exchange.sent_file = request.body_file;
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body_file->size()));
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_send);
      curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
      curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, on_rewind);
      curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
    } else {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
    return fail(transport_text(builder_error, request.address, "could not create the HTTP client"));
  Attachment attachment{multi.get(), handle};
  return transfer(multi.get(), exchange, request.address, limits, error_buffer);
}

std::string trimmed_base(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string object_address(std::string_view base_url, std::string_view bucket,
                           std::string_view name) {
  return trimmed_base(base_url) + "/storage/v1/object/" + path_segment(bucket) + "/" +
         path_segment(name);
}

constexpr char32_t replacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t at) -> char32_t {
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t code = unit(i);
    i += 2;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t next = unit(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, replacement);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, code);
    }
  }
  if (i < bytes.size()) append_utf8(out, replacement);
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  // 0x80 to 0x9F; the five unassigned places map to the matching C1 controls.
  static constexpr std::array<char16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte >= 0x80 && byte <= 0x9F ? high[byte - 0x80] : byte);
  }
  return out;
}

enum class Charset { utf8, windows_1252, utf16le, utf16be };

Charset charset_of(std::string_view content_type) {
  std::string_view label;
  size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    auto rest = content_type.substr(at + 1);
    auto end = rest.find(';');
    auto parameter = trim(rest.substr(0, end));
    auto equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        equals_ignoring_case(trim(parameter.substr(0, equals)), "charset")) {
      label = trim(parameter.substr(equals + 1));
      if (label.size() >= 2 && label.front() == '"' && label.back() == '"')
        label = label.substr(1, label.size() - 2);
      break;
    }
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  auto is_one_of = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equals_ignoring_case(label, name); });
  };
  if (is_one_of({"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                 "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                 "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}))
    return Charset::windows_1252;
  if (is_one_of({"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16",
                 "utf-16le"}))
    return Charset::utf16le;
  if (is_one_of({"unicodefffe", "utf-16be"})) return Charset::utf16be;
  return Charset::utf8;
}

}  // namespace

std::string body_text(std::string_view body, std::string_view content_type) {
  // A byte-order mark outranks the declared charset.
  if (body.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  switch (charset_of(content_type)) {
    case Charset::windows_1252:
      return decode_windows_1252(body);
    case Charset::utf16le:
      return decode_utf16(body, false);
    case Charset::utf16be:
      return decode_utf16(body, true);
    case Charset::utf8:
      break;
  }
  return to_valid_utf8(body);
}

std::string path_segment(std::string_view name) {
  if (name == ".") return "%2E";
  if (name == "..") return "%2E%2E";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

std::string status_text(long code) {
  static constexpr std::pair<long, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string_view phrase = "<unknown status code>";
  for (const auto& [known, text] : phrases)
    if (known == code) phrase = text;
  return std::to_string(code) + " " + std::string(phrase);
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  size_t at = 0;
  auto digits = [&](size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    at += count;
    return value;
  };
  auto expect = [&](std::string_view allowed) {
    if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  auto year = digits(4);
  if (!year || !expect("-")) return std::nullopt;
  auto month = digits(2);
  if (!month || !expect("-")) return std::nullopt;
  auto day = digits(2);
  if (!day || !expect("Tt ")) return std::nullopt;
  auto hour = digits(2);
  if (!hour || !expect(":")) return std::nullopt;
  auto minute = digits(2);
  if (!minute || !expect(":")) return std::nullopt;
  auto second = digits(2);
  if (!second) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (expect("Zz")) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offset_hour = digits(2);
    if (!offset_hour || !expect(":")) return std::nullopt;
    auto offset_minute = digits(2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12) return std::nullopt;
  int days_in_month = month_days[*month - 1] + (*month == 2 && leap ? 1 : 0);
  // A leap second (:60) counts as the second before it.
  if (*day < 1 || *day > days_in_month || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;

  // Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
  std::int64_t y = *year - (*month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t year_of_era = y - era * 400;
  std::int64_t day_of_year = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  std::int64_t days = era * 146097 + day_of_era - 719468;
  return days * 86400 + *hour * 3600 + *minute * 60 + std::min(*second, 59) -
         static_cast<std::int64_t>(offset_minutes) * 60;
}

Result<CloudTimes> parse_listing(std::string_view body) {
  constexpr auto undecodable = "error decoding response body";
  // The JSON reader would take a NUL byte for the end of the text; JSON has no place for a raw one.
  if (body.find('\0') != std::string_view::npos) return fail(undecodable);
  auto listing = nlohmann::json::parse(body, nullptr, false);
  if (listing.is_discarded() || !listing.is_array()) return fail(undecodable);
  CloudTimes times;
  for (const auto& entry : listing) {
    if (!entry.is_object()) return fail(undecodable);
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return fail(undecodable);
    std::optional<std::int64_t> time;
    std::optional<std::string> stamp;
    if (auto updated = entry.find("updated_at"); updated != entry.end() && updated->is_string()) {
      time = parse_rfc3339(updated->get_ref<const std::string&>());
      if (time) stamp = updated->get<std::string>();
    }
    const auto& text = name->get_ref<const std::string&>();
    if (text == save_object) {
      times.save = time;
      times.save_updated_at = stamp;
    } else if (text == mods_object) {
      times.mods = time;
      times.mods_updated_at = stamp;
    }
  }
  return times;
}

Result<CloudTimes> list_cloud_times(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, const ClientLimits& limits) {
  static constexpr std::string_view list_body = R"({"prefix":""})";
  Request request{"POST",
                  trimmed_base(base_url) + "/storage/v1/object/list/" + path_segment(bucket),
                  {"Content-Type: application/json"},
                  list_body,
                  nullptr,
                  nullptr,
                  limits.listing_bytes};
  auto response = perform(request, key, limits);
  if (!response) return fail(response.error());
  if (!is_success(response->status)) return fail("List failed: " + status_text(response->status));
  if (!response->body_error.empty())
    return fail(
        transport_text("error decoding response body", request.address, response->body_error));
  return parse_listing(response->body);
}

namespace {

Result<Response> get_object(std::string_view base_url, std::string_view key,
                            std::string_view bucket, std::string_view name,
                            const ClientLimits& limits, Progress& progress,
                            platform::TempFile* into) {
  Request request{
      "GET", object_address(base_url, bucket, name), {}, {}, nullptr, into, limits.download_bytes};
  request.progress = &progress;
  request.step.phase = ProgressPhase::download;
  request.step.item = std::string(name);
  auto response = perform(request, key, limits);
  if (!response) return fail(response.error());
  if (!is_success(response->status))
    return fail("Download failed: " + status_text(response->status));
  if (!response->body_error.empty())
    return fail(
        transport_text("error decoding response body", request.address, response->body_error));
  return response;
}

Result<void> post_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                         std::string_view name, std::string_view bytes,
                         const platform::TempFile* file, const ClientLimits& limits,
                         Progress& progress) {
  // The success body is never read, so none is kept.
  Request request{"POST",
                  object_address(base_url, bucket, name),
                  {"Content-Type: application/zip", "x-upsert: true"},
                  bytes,
                  file,
                  nullptr,
                  0};
  request.progress = &progress;
  request.step.phase = ProgressPhase::upload;
  request.step.item = std::string(name);
  request.step.bytes_total = file ? file->size() : bytes.size();
  auto response = perform(request, key, limits);
  if (!response) return fail(response.error());
  if (is_success(response->status)) return {};
  std::string text = response->body_error.empty()
                         ? body_text(response->body, response->content_type)
                         : std::string();
  if (response->cut) text += cut_mark;
  return fail("Upload failed: " + status_text(response->status) + " " + text);
}

}  // namespace

Result<std::string> download_object(std::string_view base_url, std::string_view key,
                                    std::string_view bucket, std::string_view name,
                                    const ClientLimits& limits, Progress& progress) {
  auto response = get_object(base_url, key, bucket, name, limits, progress, nullptr);
  if (!response) return fail(response.error());
  return std::move(response->body);
}

Result<void> download_object(std::string_view base_url, std::string_view key,
                             std::string_view bucket, std::string_view name,
                             platform::TempFile& into, const ClientLimits& limits,
                             Progress& progress) {
  auto response = get_object(base_url, key, bucket, name, limits, progress, &into);
  if (!response) return fail(response.error());
  return {};
}

Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, std::string_view bytes,
                           const ClientLimits& limits, Progress& progress) {
  return post_object(base_url, key, bucket, name, bytes, nullptr, limits, progress);
}

Result<void> upload_object(std::string_view base_url, std::string_view key, std::string_view bucket,
                           std::string_view name, const platform::TempFile& archive,
                           const ClientLimits& limits, Progress& progress) {
  return post_object(base_url, key, bucket, name, {}, &archive, limits, progress);
}

}  // namespace quindle::supabase
