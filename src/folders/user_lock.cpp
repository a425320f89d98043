#include "folders/user_lock.h"

#include "folders/tree.h"

namespace quindle::folders {

Result<UserLock> lock_user_folders(std::chrono::milliseconds wait) {
  auto root = platform::data_root();
  if (!root) return fail(root.error());
  auto folder = *root / "Quindle";
  if (auto made = make_folders(folder); !made) return fail(made.error());
  auto lock = platform::lock_file(folder / "sync.lock", wait);
  if (!lock) return fail(lock.error());
  if (!*lock) return fail("Another fetch or upload is running");
  return UserLock{std::move(**lock)};
}

}  // namespace quindle::folders
