#include "common/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "support/results.h"

namespace quindle {
namespace {

// A helper thread that runs out of memory while the caller's share waits for it: the caller is
// released, every thread is joined, and the command gets an error instead of the program ending.
TEST(SideBySide, AnExceptionOnAHelperBecomesTheErrorAndReleasesTheOthers) {
  for (std::size_t failing : {0u, 1u, 3u}) {
    SCOPED_TRACE(failing);
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::atomic<int> finished = 0;
    auto ran = run_side_by_side(
        4,
        [&](std::size_t share) {
          if (share == failing) throw std::bad_alloc();
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stopped; });
          ++finished;
        },
        [&] {
          std::lock_guard lock(mutex);
          stopped = true;
          changed.notify_all();
        });
    EXPECT_EQ(ran, Result<void>(fail("Out of memory")));
    EXPECT_EQ(finished, 3);
  }
  auto other = run_side_by_side(2, [](std::size_t share) {
    if (share == 1) throw std::runtime_error("disk on fire");
  });
  EXPECT_EQ(other, Result<void>(fail("disk on fire")));
  std::atomic<int> shares = 0;
  EXPECT_TRUE(run_side_by_side(3, [&](std::size_t) { ++shares; }));
  EXPECT_EQ(shares, 3);
}

}  // namespace
}  // namespace quindle
