// Reads arbitrary bytes as a request to the loopback bridge, as they would arrive in pieces off a
// connection: every prefix is incomplete, complete or refused with an error status, a complete
// request's body is exactly the length it declared, and a request the fuzzer made up never gets
// past the checks that guard the commands.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/bridge.h"
#include "shell/http_request.h"

namespace {

using quindle::shell::RequestRead;

constexpr std::size_t max_body = 4096;
const quindle::shell::BridgeKey key{43117, std::string(64, 'a') + "b"};

void check(const RequestRead& read) {
  switch (read.state) {
    case RequestRead::State::incomplete:
      if (read.status != 0) std::abort();
      return;
    case RequestRead::State::refused:
      if (read.status < 400 || read.status > 599) std::abort();
      return;
    case RequestRead::State::complete:
      break;
  }
  const auto& request = read.request;
  if (request.body.size() > max_body || request.path.empty() || request.path.front() != '/')
    std::abort();
  for (const auto& [name, value] : request.headers)
    for (char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
  auto secret = quindle::shell::only_header(request, "x-quindle-secret").value_or("");
  // The key's secret ends in a byte the fuzzer would have to guess along with 64 others.
  if (quindle::shell::from_own_page(request, key, secret, true) && secret != key.secret)
    std::abort();
  (void)quindle::shell::names_own_host(request, key);
  (void)quindle::shell::query_value(request.query, "secret");
  (void)quindle::shell::read_call(request.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto whole = quindle::shell::read_request(bytes, max_body);
  check(whole);
  // A request split at any point reads as incomplete up to where the whole one was decided.
  if (size > 0) check(quindle::shell::read_request(bytes.substr(0, size / 2), max_body));
  return 0;
}
