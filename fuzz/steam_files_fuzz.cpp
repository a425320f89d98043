// Steam's libraryfolders.vdf and appmanifest files are read from the player's disk, where any tool
// or hand may have edited them. The reader must take any bytes, and what it reads must read back
// the same once written out again in Steam's own form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "game/steam_files.h"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write(const std::vector<quindle::game::SteamKey>& keys, std::string& out) {
  for (const auto& key : keys) {
    out += quoted(key.name);
    if (key.block) {
      out += "\n{\n";
      write(key.keys, out);
      out += "}\n";
    } else {
      out += "\t" + quoted(key.value) + "\n";
    }
  }
}

bool same(const std::vector<quindle::game::SteamKey>& a,
          const std::vector<quindle::game::SteamKey>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value || a[i].block != b[i].block ||
        !same(a[i].keys, b[i].keys))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto keys = quindle::game::read_steam_keys(input);
  std::string written;
  write(keys, written);
  if (!same(quindle::game::read_steam_keys(written), keys)) std::abort();
  for (const auto& folder : quindle::game::library_folders_in(input))
    if (folder.empty()) std::abort();
  quindle::game::app_manifest_in(input);
  return 0;
}
