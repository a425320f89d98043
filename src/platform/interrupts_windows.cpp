#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/interrupts.h"

namespace quindle::platform {
namespace {

std::atomic<std::uint64_t> interrupts{0};

// The console sends Ctrl-C and Ctrl-Break to every process attached to it, the game included.
// Closing the console ends this process whatever the handler answers, so that is left alone.
BOOL WINAPI count_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupts.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

void outlast_interrupts() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(count_interrupt, TRUE); });
}

std::uint64_t interrupts_so_far() { return interrupts.load(std::memory_order_relaxed); }

}  // namespace quindle::platform
