#include "folders/paths.h"

#include <algorithm>

#include "platform/platform.h"

namespace quindle::folders {

bool same_or_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto resolved_inner = platform::resolved_path(inner);
  auto resolved_outer = platform::resolved_path(outer);
  auto [outer_end, inner_end] =
      std::mismatch(resolved_outer.begin(), resolved_outer.end(), resolved_inner.begin(),
                    resolved_inner.end(), platform::same_name);
  return outer_end == resolved_outer.end();
}

}  // namespace quindle::folders
