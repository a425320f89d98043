/*
 * Compares the two earnings strictly, so equal amounts, say 500 and 500, never refuse.
 */
#include "record/guard.h"

namespace quindle::record {

bool guard_refuses(Direction direction, std::optional<double> local, std::optional<double> cloud) {
  if (!local || !cloud) return false;
  return direction == Direction::fetch ? *local > *cloud : *cloud > *local;
}

}  // namespace quindle::record
