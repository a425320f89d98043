#pragma once

// What the Linux files of the platform room share; none of it leaves the room.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quindle::platform::detail {

// Closes a file descriptor on every early return.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The path for a system call. One holding a NUL byte names nothing, so it is handed over as the
// empty path, which fails with ENOENT, instead of being read only up to the NUL.
inline const char* c_path(const std::filesystem::path& path) {
  return path.native().find('\0') == std::string::npos ? path.c_str() : "";
}

// The variable's value; empty when it is not set.
inline std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Writes every byte, going on after an interrupted call. Fails with the OS error text.
Result<void> write_all(int fd, std::string_view bytes);

// Opens the file (made, for the user only, when missing) and takes its exclusive lock without
// waiting: the descriptor that holds the lock until it is closed, nothing when another holds it,
// or the OS error text.
Result<std::optional<int>> lock_now(const std::filesystem::path& file);

// argv as the null-ended array posix_spawn takes, pointing into argv (which must outlive it).
std::vector<char*> spawn_arguments(const std::vector<std::string>& argv);

}  // namespace quindle::platform::detail
