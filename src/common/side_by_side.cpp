/*
 * Spreads shares of work over threads and turns what they throw into one error text. guarded wraps
 * each share and catches on the thread that threw. The failure recorded first wins, and it is read
 * without the lock because the helpers are joined by then.
 */
#include "common/side_by_side.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quindle {

Result<void> run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& share,
                              const std::function<void()>& stop_others) {
  std::mutex mutex;
  std::optional<std::string> failure;  // guarded by mutex
  auto guarded = [&](std::size_t index) noexcept {
    try {
      share(index);
      return;
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex);
      if (!failure) failure = "Out of memory";
    } catch (const std::exception& error) {
      std::lock_guard lock(mutex);
      if (!failure) failure = error.what();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = "Unexpected failure";
    }
    // Outside the lock: stopping may wait on locks of its own.
    try {
      // Called for each share that throws. Its own exceptions are swallowed: guarded is noexcept,
      // so one getting out would end the program.
      if (stop_others) stop_others();
    } catch (...) {
    }
  };
  std::vector<std::thread> helpers;
  std::size_t started = 1;
  for (; started < count; ++started) {
    try {
      // Room for all helpers up front keeps emplace_back from reallocating.
      helpers.reserve(count - 1);
      helpers.emplace_back(guarded, started);
    } catch (const std::exception&) {
      break;  // the shares no thread took run here
    }
  }
  guarded(0);
  for (std::size_t left = started; left < count; ++left) guarded(left);
  for (auto& helper : helpers) helper.join();
  if (failure) return fail(*failure);
  return {};
}

}  // namespace quindle
