#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::shell {

// One HTTP/1.1 request as the loopback bridge reads it off a connection.
struct HttpRequest {
  std::string method;
  std::string path;                                          // the target up to any '?'
  std::string query;                                         // after the '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

struct RequestRead {
  enum class State { incomplete, complete, refused };
  State state = State::incomplete;
  HttpRequest request;  // when complete
  int status = 0;       // when refused: the status to answer with (400, 413, 431, 501)
};

// Reads one request from the bytes received so far: incomplete while its head or its body
// (Content-Length bytes; no other framing is taken) has not all arrived, refused when the bytes
// cannot be a request the bridge takes or it is larger than its limits.
RequestRead read_request(std::string_view bytes, std::size_t max_body);

// The value of the header named name (lower case) when the request carries it exactly once.
std::optional<std::string_view> only_header(const HttpRequest& request, std::string_view name);

// The value of a key=value pair of a query, when the query holds that key exactly once.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

// Compares two texts in a time that depends on their lengths only, never on where they differ.
bool same_secret(std::string_view given, std::string_view secret);

// What the bridge requires of every request (it reached the server by the address it was given,
// not by a name that a web page made point at the loopback) and of a request that runs a command
// or reads the progress (it comes from the bridge's own page and carries the secret).
struct BridgeKey {
  int port = 0;
  std::string secret;
};
bool names_own_host(const HttpRequest& request, const BridgeKey& key);
// origin_required: a browser sends Origin with every POST, and may leave it out of a same-origin
// GET; when present it must be the app's own in either case.
bool from_own_page(const HttpRequest& request, const BridgeKey& key, std::string_view given_secret,
                   bool origin_required);

}  // namespace quindle::shell
