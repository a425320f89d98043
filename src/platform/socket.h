#pragma once

// TCP on 127.0.0.1 only, for the window's loopback bridge. (The platform room: one header per
// concern, a Linux and a Windows file each; subsystems never test the OS.)

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace quindle::platform {

// A TCP socket, closed when released or destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { release(); }
  void release();
  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t no_handle = -1;
  std::intptr_t handle_ = no_handle;
};

// A socket listening on 127.0.0.1 and the port the OS chose for it.
struct Listener {
  Socket socket;
  int port = 0;
};
// Listens on 127.0.0.1 on a free port; never on another address. Fails with the OS error text.
Result<Listener> listen_on_loopback();
// Waits for the next connection; reading from it then waits at most receive_timeout_ms. Fails
// with the OS error text.
Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms);
// Connects to 127.0.0.1:port. Fails with the OS error text.
Result<Socket> connect_to_loopback(int port);
// Reads what has arrived, up to size bytes, and answers how many; 0 when the peer has finished
// sending. Fails with the OS error text, also when the receive timeout passed.
Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size);
// Sends every byte. Fails with the OS error text, also when the peer has gone.
Result<void> send_all(const Socket& socket, std::string_view bytes);
// Ends both directions at once, so a thread waiting on the socket returns.
void shut_down(const Socket& socket);

}  // namespace quindle::platform
