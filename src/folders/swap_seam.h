#pragma once

// Points at which a test build steers or interrupts a folder swap. The shipped build defines
// them in swap_seam.cpp with fixed answers; test binaries link their own definitions instead.

#include "common/result.h"

namespace quindle::folders::seam {

// Whether a commit may swap the trees in one step; false forces the two-rename sequence.
bool exchange_allowed();
// Runs between the two renames of that sequence, when the target's path is empty.
Result<void> between_renames();

}  // namespace quindle::folders::seam
