/*
 * Turns the bytes received so far into one parsed request, and checks a parsed request against the
 * bridge's own address and secret. The parser keeps no state between calls: the caller appends
 * what arrives and passes the whole buffer again, so each call starts from the first byte. The
 * head is checked before the body, so a bad or oversized request is refused without waiting for
 * its body. The host and page checks work on the parsed headers, whose names must already be in
 * lower case.
 */
#include "shell/http_request.h"

#include <algorithm>
#include <charconv>

namespace quindle::shell {

namespace {

// Counts the request line, the headers and the blank line that ends them; a head of exactly this
// size still passes.
constexpr std::size_t max_head = 16 * 1024;

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Visible ASCII, spaces and tabs, and bytes of non-ASCII text; never a control character.
bool is_field_value(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and count
  // as below 0x20.
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

RequestRead refused(int status) {
  RequestRead read;
  read.state = RequestRead::State::refused;
  read.status = status;
  return read;
}

// Splits at the first two spaces, so a third one lands in the version and fails its comparison.
// "GET /a?b=1 HTTP/1.1" gives the path "/a" and the query "b=1".
bool read_request_line(std::string_view line, HttpRequest& request) {
  auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return false;
  auto second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return false;
  auto method = line.substr(0, first_space);
  auto target = line.substr(first_space + 1, second_space - first_space - 1);
  auto version = line.substr(second_space + 1);
  if (!is_token(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return false;
  // Only origin-form targets: a path from the root, nothing that could name another host.
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7f;
      }))
    return false;
  request.method = method;
  auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);
  return true;
}

}  // namespace

RequestRead read_request(std::string_view bytes, std::size_t max_body) {
  auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string_view::npos)
    return bytes.size() > max_head ? refused(431) : RequestRead{};
  if (head_end + 4 > max_head) return refused(431);

  RequestRead read;
  HttpRequest& request = read.request;
  // Keeps the CRLF of the last line but not the blank line's, so each search for a line end below
  // succeeds and the loop stops on an empty head.
  auto head = bytes.substr(0, head_end + 2);
  auto line_end = head.find("\r\n");
  if (!read_request_line(head.substr(0, line_end), request)) return refused(400);
  head.remove_prefix(line_end + 2);
  while (!head.empty()) {
    line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    auto colon = line.find(':');
    // A line folded onto the one before, a bare CR or LF and a name with a space all stay
    // unread rather than being guessed at.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return refused(400);
    auto value = trim(line.substr(colon + 1));
    if (!is_field_value(value)) return refused(400);
    // Repeated headers are all kept, so that only_header can tell a duplicate from a single one.
    request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }

  auto carries = [&](std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& header) { return header.first == name; });
  };
  // The page sends whole bodies with their length; chunked bodies are not taken.
  if (carries("transfer-encoding")) return refused(501);
  // Presence is tested apart from the value because only_header answers nothing for both cases: a
  // missing length means an empty body, a repeated one is refused.
  bool has_length = carries("content-length");
  std::size_t length = 0;
  if (has_length) {
    auto given = only_header(request, "content-length");
    if (!given || given->empty()) return refused(400);
    // Parsing into an unsigned type accepts no sign, and the end check rejects leftovers: "12, 12"
    // stops after "12" and gets 400.
    auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), length);
    if (error == std::errc::result_out_of_range) return refused(413);
    if (error != std::errc() || end != given->data() + given->size()) return refused(400);
    if (length > max_body) return refused(413);
  }
  auto body_start = head_end + 4;
  // The subtraction cannot wrap, since the blank line was found within bytes. Bytes beyond the
  // stated length are ignored.
  if (bytes.size() - body_start < length) return RequestRead{};
  request.body = bytes.substr(body_start, length);
  read.state = RequestRead::State::complete;
  return read;
}

// The view points into the request's own header text, so it must not outlive the request or a
// change to its headers.
std::optional<std::string_view> only_header(const HttpRequest& request, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& [header, value] : request.headers) {
    if (header != name) continue;
    if (found) return std::nullopt;
    found = value;
  }
  return found;
}

// Values come back as sent, with no percent-decoding; a key without '=' yields an empty value.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  std::optional<std::string_view> found;
  while (!query.empty()) {
    auto end = query.find('&');
    auto pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    auto equals = pair.find('=');
    if (pair.substr(0, equals) != key) continue;
    if (found) return std::nullopt;
    found = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
  }
  return found;
}

bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference.
  volatile unsigned char difference = 0;
  // XOR leaves a nonzero bit wherever two bytes differ, and OR keeps it: 'a' against 'c' leaves 2,
  // whatever follows.
  for (std::size_t i = 0; i < secret.size(); ++i)
    difference = difference | static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

bool names_own_host(const HttpRequest& request, const BridgeKey& key) {
  auto host = only_header(request, "host");
  return host && *host == "127.0.0.1:" + std::to_string(key.port);
}

bool from_own_page(const HttpRequest& request, const BridgeKey& key, std::string_view given_secret,
                   bool origin_required) {
  // Looked up separately so that a repeated Origin is refused even where the header is optional.
  bool has_origin = std::any_of(request.headers.begin(), request.headers.end(),
                                [](const auto& header) { return header.first == "origin"; });
  if (has_origin || origin_required) {
    auto origin = only_header(request, "origin");
    if (!origin || *origin != "http://127.0.0.1:" + std::to_string(key.port)) return false;
  }
  // Two empty texts compare equal, so a key with no secret set must be turned down first.
  return !key.secret.empty() && same_secret(given_secret, key.secret);
}

}  // namespace quindle::shell
