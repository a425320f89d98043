/*
 * Locking, writing and argument helpers over Linux system calls, which report a failed call as an
 * Error made from errno.
 */
#include "platform/linux_common.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/os_error.h"

namespace quindle::platform::detail {

Result<std::optional<int>> lock_now(const std::filesystem::path& file) {
  Fd fd(::open(c_path(file), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error(errno));
  // Only EINTR, a signal's interruption, goes round again; on the other exits without the lock, fd
  // closes the file.
  for (;;) {
    // release() stops fd's destructor from closing the descriptor, which would drop the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<int>(fd.release());
    if (errno == EWOULDBLOCK) return std::optional<int>();
    if (errno != EINTR) return fail(os_error(errno));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // A write may take fewer bytes than asked: 3 of 10 leaves 7 for the next round.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::vector<char*> spawn_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace quindle::platform::detail
