#include "folders/paths.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace quindle::folders {
namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  if (error) canonical = fs::absolute(path, error).lexically_normal();
  if (!canonical.has_filename() && canonical.has_parent_path() &&
      canonical != canonical.root_path())
    canonical = canonical.parent_path();
  return canonical;
}

bool same_or_inside(const fs::path& inner, const fs::path& outer) {
  auto [outer_end, inner_end] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

namespace {

std::string capitalised(std::string_view what) {
  std::string text(what);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

Result<void> refuse_protected(const fs::path& folder, std::string_view what) {
  auto path = resolved(folder);
  auto shown = capitalised(what) + " " + platform::path_text(path);
  auto refused = [&](const std::string& why) -> Result<void> {
    return fail(shown + " " + why + " \u2013 choose another folder");
  };
  if (path == path.root_path()) return refused("is the root of a file system");
  struct Own {
    Result<fs::path> (*root)();
    const char* name;
  };
  for (auto [root, name] :
       {Own{platform::config_root, "settings"}, Own{platform::data_root, "data"}}) {
    auto found = root();
    if (!found) continue;
    auto own = resolved(*found / "Quindle");
    auto named = std::string("Quindle's own ") + name + " folder " + platform::path_text(own);
    if (path == own) return refused("is " + named);
    if (same_or_inside(own, path)) return refused("contains " + named);
    if (same_or_inside(path, own)) return refused("lies inside " + named);
  }
  if (auto home = platform::home_folder(); home && path == resolved(*home))
    return refused("is your home folder");
  return {};
}

}  // namespace quindle::folders
