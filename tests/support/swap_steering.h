#pragma once

// Folder swaps steered and watched through a FaultyDisk: the two-rename sequence a file system
// without a one-step swap takes, a stop between its two renames, and what each swap flushed.

#include <filesystem>
#include <mutex>
#include <vector>

#include "support/fake_disk.h"

namespace quindle::test {

enum class BetweenRenames { nothing, fail, kill };

// Makes the swaps through disk take the two-rename sequence and, between the renames, do as asked:
// fail the second rename with "stopped between renames", or end the process as a kill does.
void take_two_renames(FaultyDisk& disk, BetweenRenames between = BetweenRenames::nothing);

// For quindle-cli-seams, a separate process: puts a FaultyDisk in place for the rest of the
// process, steered by its environment:
//   QUINDLE_SEAM_NO_EXCHANGE=1              take the two-rename sequence
//   QUINDLE_SEAM_BETWEEN_RENAMES=kill|fail  and die as if killed / fail between the two renames
void steer_swaps_from_environment();

// What the swaps did while a SwapTracer was in place.
struct SwapTrace {
  int stagings = 0;                                  // staging folders made
  int flushes = 0;                                   // flushes of staged files before a commit
  std::vector<std::filesystem::path> flushed_files;  // relative to their staged tree
};

// A FaultyDisk in place for the scope that traces the swaps made through it.
class SwapTracer {
 public:
  SwapTracer();
  SwapTrace trace() const;
  FaultyDisk& disk() { return disk_; }

 private:
  FaultyDisk disk_;
  ScopedDisk in_use_{disk_};
  mutable std::mutex mutex_;
  SwapTrace trace_;  // guarded by mutex_
};

}  // namespace quindle::test
