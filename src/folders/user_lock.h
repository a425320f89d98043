#pragma once

// One user's fetches, uploads and restores run one at a time, whichever process starts them (the
// window, quindle-cli): each holds the user's lock, an advisory lock on a file in the user's data
// folder, from before it looks at a folder until its last folder is in place.

#include <chrono>

#include "common/progress.h"
#include "common/result.h"
#include "platform/disk.h"

namespace quindle::folders {

constexpr std::chrono::milliseconds user_lock_wait = std::chrono::seconds(30);

// The user's lock, held for as long as this lives.
struct UserLock {
  platform::FileLock lock;
};

// Takes the user's lock, waiting up to `wait` for a run that holds it. Fails with "Another fetch
// or upload is running" when it is still held after the wait, cancelled_error when progress asks
// to stop meanwhile, or with the OS error text when the lock file cannot be made.
Result<UserLock> lock_user_folders(std::chrono::milliseconds wait = user_lock_wait,
                                   const Progress& progress = no_progress());

}  // namespace quindle::folders
