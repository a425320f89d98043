// Decodes arbitrary JSON as the argument object of every command that takes arguments: each
// reader answers a value or an "invalid args" text, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/arguments.h"

namespace {

template <class T>
void check(const quindle::Result<T>& read, const std::string& key) {
  if (!read && read.error().text.rfind("invalid args `" + key + "` for command `", 0) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = quindle::app::Json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  check(quindle::app::read_target(args, "do_sync_pull"), "target");
  check(quindle::app::read_force(args, "do_sync_push"), "force");
  check(quindle::app::read_config(args, "set_config"), "config");
  return 0;
}
