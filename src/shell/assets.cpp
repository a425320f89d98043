/*
 * Finds a page file by linear scan, comparing paths byte for byte.
 */
#include "shell/assets.h"

namespace quindle::shell {

const Asset* find_page_asset(std::string_view path) {
  for (const auto& asset : page_assets())
    if (asset.path == path) return &asset;
  return nullptr;
}

}  // namespace quindle::shell
