// The bucket listing and the upload failure body come from the network: decoding them must never
// crash, and the failure body must always come out as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "supabase/storage_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto times = quindle::supabase::parse_listing(input);
  if (!times && times.error().text != "error decoding response body") std::abort();
  quindle::supabase::parse_rfc3339(input);

  // First line: a Content-Type value; the rest: the body it describes.
  auto line_end = input.find('\n');
  auto content_type = input.substr(0, line_end);
  auto body = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  auto text = quindle::supabase::body_text(body, content_type);
  try {
    static_cast<void>(nlohmann::json(text).dump());
  } catch (const nlohmann::json::exception&) {
    std::abort();  // not valid UTF-8
  }
  return 0;
}
