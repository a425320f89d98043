#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace quindle::platform {
namespace fs = std::filesystem;

// The reset lets release run twice: the destructor after an explicit call must not close a
// descriptor number that has since been given to something else.
void Socket::release() {
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
  handle_ = no_handle;
}

namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

Result<Listener> listen_on_loopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A failed socket() gives -1, the same as no_handle, so the destructor has nothing to close.
  if (socket.handle() < 0) return fail(os_error(errno));
  auto address = loopback_address(0);
  if (::bind(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_of(socket), 32) != 0)
    return fail(os_error(errno));
  // bind was given port 0, so the port the kernel chose is known only by asking for the address
  // back.
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(os_error(errno));
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms) {
  int fd;
  while ((fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC)) < 0) {
    // A signal, or a client that gave up before it was accepted, says nothing about the listener,
    // so the wait goes on.
    if (errno != EINTR && errno != ECONNABORTED) return fail(os_error(errno));
  }
  Socket socket(fd);
  // Split into seconds and microseconds: 1500 ms becomes 1 and 500000. A timeout of 0 means
  // waiting without limit.
  timeval timeout{receive_timeout_ms / 1000, (receive_timeout_ms % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return fail(os_error(errno));
  return socket;
}

Result<Socket> connect_to_loopback(int port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.handle() < 0) return fail(os_error(errno));
  auto address = loopback_address(port);
  if (::connect(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error(errno));
  return socket;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    auto got = ::recv(fd_of(socket), buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(os_error(errno));
  }
}

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // A peer that has gone must fail this call, not stop the program with SIGPIPE.
    auto sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // send may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// The descriptor stays open; closing it is still left to release.
void shut_down(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

}  // namespace quindle::platform
