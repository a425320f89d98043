#pragma once

// The progress guard: before a save replaces another, the game's lifetime earnings on both sides
// are compared, and the operation is refused when the side about to be overwritten is ahead.

#include <optional>

#include "record/sync_types.h"

namespace quindle::record {

// True when both earnings are known and the side the direction overwrites has strictly more: the
// local save on a fetch, the cloud save on an upload. Anything unknown lets the operation go on.
bool guard_refuses(Direction direction, std::optional<double> local, std::optional<double> cloud);

}  // namespace quindle::record
