#pragma once

// Points at which a test build steers, interrupts or traces a folder swap. The shipped build
// defines them in swap_seam.cpp with fixed answers; test binaries link their own definitions
// instead.

#include <filesystem>
#include <vector>

#include "common/result.h"

namespace quindle::folders::seam {

// Whether a commit may swap the trees in one step; false forces the two-rename sequence.
bool exchange_allowed();
// Runs between the two renames of that sequence, when the target's path is empty.
Result<void> between_renames();
// Told of every staging folder made, and of every flush before a commit with the files it puts
// on the disk.
void staging_made(const std::filesystem::path& wrapper);
void flushing(const std::filesystem::path& tree, const std::vector<std::filesystem::path>& files);

}  // namespace quindle::folders::seam
