/*
 * Resolves paths and compares them name by name, so a folder is recognised however it was spelled.
 * refuse_protected builds on that to turn away a file system's root, the home folder, and
 * Quindle's settings and data folders with whatever contains them or lies inside.
 */
#include "folders/paths.h"

#include <algorithm>
#include <string>

#include "platform/path_text.h"
#include "platform/places.h"

namespace quindle::folders {
namespace fs = std::filesystem;

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto resolved_inner = platform::resolved_path(inner);
  auto resolved_outer = platform::resolved_path(outer);
  // inner is in outer when outer's names run out without a mismatch: /a/b holds /a/b/c, but not
  // /a/bc, as whole names are compared.
  auto [outer_end, inner_end] =
      std::mismatch(resolved_outer.begin(), resolved_outer.end(), resolved_inner.begin(),
                    resolved_inner.end(), platform::same_name);
  return outer_end == resolved_outer.end();
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return same_or_inside(a, b) && same_or_inside(b, a);
}

namespace {

std::string capitalised(std::string_view what) {
  std::string text(what);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

Result<void> refuse_protected(const fs::path& folder, std::string_view what) {
  auto path = platform::resolved_path(folder);
  auto refused = [&](const std::string& why) -> Result<void> {
    return fail(capitalised(what) + " " + platform::path_text(path) + " " + why +
                " \u2013 choose another folder");
  };
  if (same_folder(path, path.root_path())) return refused("is the root of a file system");
  struct Own {
    Result<fs::path> (*root)();
    const char* name;
  };
  for (auto [root, name] :
       {Own{platform::config_root, "settings"}, Own{platform::data_root, "data"}}) {
    auto found = root();
    if (!found) continue;
    auto own = platform::resolved_path(*found / "Quindle");
    auto named = std::string("Quindle's own ") + name + " folder " + platform::path_text(own);
    // Equality is tested first because same_or_inside is also true for equal folders, which would
    // then be reported as containing.
    if (same_folder(path, own)) return refused("is " + named);
    if (same_or_inside(own, path)) return refused("contains " + named);
    if (same_or_inside(path, own)) return refused("lies inside " + named);
  }
  // Only the home folder itself is refused; folders below it pass.
  if (auto home = platform::home_folder(); home && same_folder(path, *home))
    return refused("is your home folder");
  return {};
}

}  // namespace quindle::folders
