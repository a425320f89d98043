/*
 * Compares both sides' known earnings; a tie such as 5 against 5 goes through.
 */
#include "supabase/progress_guard.h"

namespace quindle::supabase {

bool guard_refuses(Direction direction, std::optional<double> local, std::optional<double> cloud) {
  if (!local || !cloud) return false;
  return direction == Direction::fetch ? *local > *cloud : *cloud > *local;
}

}  // namespace quindle::supabase
