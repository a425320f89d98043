/*
 * Takes the user's lock by trying sync.lock in the Quindle folder again and again until it is
 * free, the wait runs out, progress asks to stop or a platform call fails.
 */
#include "folders/user_lock.h"

#include <algorithm>
#include <thread>

#include "folders/tree.h"
#include "platform/disk.h"
#include "platform/places.h"

namespace quindle::folders {

namespace {

// How often a waiting run looks again; the lock gives no word when it is let go.
constexpr auto lock_poll = std::chrono::milliseconds(20);

}  // namespace

Result<UserLock> lock_user_folders(std::chrono::milliseconds wait, const Progress& progress) {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = platform::make_folders(folder); !made) return fail(made.error());
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto lock = platform::try_lock_file(folder / "sync.lock");
    // An error ends the wait at once; a result that holds no lock means another run has it, so the
    // loop goes on.
    if (!lock) return fail(lock.error());
    if (*lock) return UserLock{std::move(**lock)};
    auto now = std::chrono::steady_clock::now();
    // Checked only after a try, so a wait of zero still makes one attempt.
    if (now >= deadline) return fail("Another fetch or upload is running");
    if (progress.cancelled()) return fail_cancelled();
    // With 5 ms left it asks for 5 ms, not 20, and then tries once more.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(lock_poll, deadline - now));
  }
}

}  // namespace quindle::folders
