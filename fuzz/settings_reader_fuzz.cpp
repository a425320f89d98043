// Feeds arbitrary bytes to the settings reader: it must answer a record or a located message,
// never crash, and what it reads must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/json_records.h"
#include "common/utf8.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quindle::is_valid_utf8(text)) return 0;
  auto config = quindle::parse_config_text(text);
  if (!config) {
    if (config.error().text.find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  auto again = quindle::parse_config_text(quindle::config_file_text(*config));
  if (!again || !(*again == *config)) std::abort();
  auto from_json = quindle::app::config_from_json(quindle::app::config_to_json(*config));
  if (!from_json || !(*from_json == *config)) std::abort();
  return 0;
}
