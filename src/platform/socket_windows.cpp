#include <winsock2.h>
// Before windows.h, which windows_common.h brings.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/windows_common.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Winsock keeps its error apart from errno, and a later call may replace it, so this is called
// right after the failure.
std::string socket_error_text() { return os_error_text(::WSAGetLastError()); }

// Winsock must be started once per process before its first call.
Result<void> start_winsock() {
  // A local static is initialised once even when threads arrive together, and its result is kept:
  // a failed start is reported again to each later caller. WSAStartup returns its error code
  // directly, so WSAGetLastError is not asked.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail(os_error(started));
  return {};
}

SOCKET socket_of(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

Result<Socket> new_socket() {
  if (auto started = start_winsock(); !started) return fail(started.error());
  // The flag keeps child processes from inheriting the handle, which would hold the connection
  // open after this process closed it.
  SOCKET raw =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return fail(socket_error_text());
  return Socket(static_cast<std::intptr_t>(raw));
}

}  // namespace

// Resetting the handle makes a second release do nothing, so the destructor may follow an explicit
// call.
void Socket::release() {
  if (handle_ != no_handle) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = no_handle;
}

Result<Listener> listen_on_loopback() {
  auto socket = new_socket();
  if (!socket) return fail(socket.error());
  // Without it another program could bind the same port and take the bridge's connections.
  BOOL exclusive = TRUE;
  ::setsockopt(socket_of(*socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  auto address = loopback_address(0);
  if (::bind(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_of(*socket), 32) != 0)
    return fail(socket_error_text());
  // Port 0 let the system choose at bind; reading the address back tells which port it took.
  int length = sizeof address;
  if (::getsockname(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(socket_error_text());
  return Listener{std::move(*socket), ::ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener, int receive_timeout_ms) {
  SOCKET raw = ::accept(socket_of(listener), nullptr, nullptr);
  if (raw == INVALID_SOCKET) return fail(socket_error_text());
  Socket socket(static_cast<std::intptr_t>(raw));
  // Winsock takes this timeout as a DWORD of milliseconds, not as a timeval; 0 means waiting
  // without limit.
  DWORD timeout = static_cast<DWORD>(receive_timeout_ms);
  if (::setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout) != 0)
    return fail(socket_error_text());
  return socket;
}

Result<Socket> connect_to_loopback(int port) {
  auto socket = new_socket();
  if (!socket) return fail(socket.error());
  auto address = loopback_address(port);
  if (::connect(socket_of(*socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(socket_error_text());
  return socket;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  // recv takes an int length, which a large size_t would not fit, so one call asks for at most 1
  // << 30 bytes. Callers get fewer bytes than they asked for in any case and must go by the count.
  int got =
      ::recv(socket_of(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (got == SOCKET_ERROR) return fail(socket_error_text());
  return static_cast<std::size_t>(got);
}

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // The same cap for send: 3 << 29 bytes need at least two rounds, the first taking no more than
    // 1 << 30.
    int sent = ::send(socket_of(socket), bytes.data(),
                      static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)), 0);
    if (sent == SOCKET_ERROR) return fail(socket_error_text());
    // Drops only what was accepted, so a partial send continues at the first unsent byte.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Stops the traffic but keeps the handle, which release closes.
void shut_down(const Socket& socket) { ::shutdown(socket_of(socket), SD_BOTH); }

}  // namespace quindle::platform
