#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/interrupts.h"

namespace quindle::platform {
namespace {

// Touched from a signal handler, so it must be lock-free.
std::atomic<std::uint64_t> interrupts{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

extern "C" void count_interrupt(int) { interrupts.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void outlast_interrupts() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction current {};
      if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        continue;
      struct sigaction counting {};
      counting.sa_handler = count_interrupt;
      ::sigemptyset(&counting.sa_mask);
      // Whatever this process was waiting for goes on waiting.
      counting.sa_flags = SA_RESTART;
      ::sigaction(signal_number, &counting, nullptr);
    }
  });
}

std::uint64_t interrupts_so_far() { return interrupts.load(std::memory_order_relaxed); }

}  // namespace quindle::platform
