#pragma once

// Points at which a test build steers, interrupts or traces a folder swap. The shipped build
// defines them in swap_seam.cpp with fixed answers; test binaries link their own definitions
// instead.

#include <filesystem>

#include "common/result.h"

namespace quindle::folders::seam {

// Whether a commit may swap the trees in one step; false forces the two-rename sequence.
bool exchange_allowed();
// Runs between the two renames of that sequence, when the target's path is empty.
Result<void> between_renames();
// Told of every staging folder made, and of every flush before a commit.
void staging_made(const std::filesystem::path& wrapper);
void flushing(const std::filesystem::path& tree);

}  // namespace quindle::folders::seam
