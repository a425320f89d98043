#pragma once

// What the test build's folder swap seam has counted in this process since the last reset.

#include <filesystem>
#include <vector>

namespace quindle::test {

struct SwapTrace {
  int stagings = 0;                                  // staging folders made
  int flushes = 0;                                   // flushes before a commit
  std::vector<std::filesystem::path> flushed_files;  // relative to their staged tree
};

SwapTrace swap_trace();
void reset_swap_trace();

}  // namespace quindle::test
