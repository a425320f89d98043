#pragma once

#include <span>
#include <string_view>

namespace quindle::shell {

// One file compiled into the executable, looked up by its path ("/index.html").
struct Asset {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
};

// The page build's files (index.html and its hashed assets).
std::span<const Asset> page_assets();
// The PNG icons of the window.
std::span<const Asset> icon_assets();

// The page file at exactly this path, or null.
const Asset* find_page_asset(std::string_view path);

}  // namespace quindle::shell
