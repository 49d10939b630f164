/*
 * Carries out the steps of a listening socket with POSIX calls: create, bind, listen, then wait
 * and accept. The descriptor is the only thing that passes from step to step. Creating an IPv4
 * socket, binding and listening hand errno to RecordSystemFailure when the system call fails;
 * accepting and waiting report failure by their return value alone.
 */
#include "platform/listen_socket.h"

#include "platform/failure_reason.h"
#include "platform/sockaddr_posix.h"
#include "platform/socket_system.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace haldwick {
bool StartSocketUse() noexcept { return true; }
void EndSocketUse() noexcept {}

int CreateStreamSocket() noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) RecordSystemFailure(errno);
  return fd;
}

bool AllowAddressReuse(int fd) noexcept {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

bool BindSocket(int fd, const SocketAddress4& at) noexcept {
  sockaddr_in s = ToSockaddr4(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s)) == 0) return true;
  RecordSystemFailure(errno);
  return false;
}

bool ListenOn(int fd, int backlog) noexcept {
  if (::listen(fd, backlog) == 0) return true;
  RecordSystemFailure(errno);
  return false;
}

int AcceptWithPeer(int fd, SocketAddress* peer) noexcept {
  sockaddr_storage from;
  socklen_t length;
  int connected;
  do {
    // accept4 overwrites length with the size of the address it stored, so each try starts again
    // from the full buffer size.
    length = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    connected = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  } while (connected < 0 && errno == EINTR);
  if (connected < 0) return -1;
  // Every reply is built whole and sent with one call, so holding back its
  // last small segment until the peer acknowledges the others (Nagle)
  // only delays the end of a message.
  int on = 1;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // An address that cannot be converted does not cost the connection: the peer is then a default
  // SocketAddress. Here peer must not be null.
  if (!FromSockaddr(reinterpret_cast<const sockaddr*>(&from), peer)) *peer = SocketAddress{};
  return connected;
}

std::uint16_t LocalPortOf(int fd) noexcept {
  sockaddr_in s;
  socklen_t length = sizeof(s);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length) != 0) return 0;
  // The port is stored in network byte order: on a little-endian machine port 110 (0x006E) would
  // read as 28160 (0x6E00) without the swap.
  return ntohs(s.sin_port);
}

void ShutdownSocket(int fd) noexcept {
  // On Linux closing a socket does not wake a thread blocked in accept on
  // it; shutting it down does, and makes every later accept fail.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

int CreateStreamSocket6() noexcept {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Has to happen before the bind, so a socket that refuses the option is closed, not returned.
  if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Bind6 BindSocket6(int fd, const std::string& address_text, std::uint16_t port) noexcept {
  sockaddr_in6 s;
  std::memset(&s, 0, sizeof(s));
  s.sin6_family = AF_INET6;
  s.sin6_port = htons(port);
  s.sin6_addr = in6addr_any;
  if (!address_text.empty() && ::inet_pton(AF_INET6, address_text.c_str(), &s.sin6_addr) != 1) {
    return Bind6::kFailed;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s)) == 0) return Bind6::kDone;
  if (errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT) return Bind6::kNoIPv6;
  RecordSystemFailure(errno);
  return Bind6::kFailed;
}

int WaitForAcceptable(const std::vector<int>& fds) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
  for (;;) {
    const int n = ::poll(polled.data(), polled.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    // The lowest ready index wins: with 0 and 2 both ready this returns 0, and 2 waits for a later
    // call.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents != 0) return static_cast<int>(i);
    }
  }
}

}  // namespace haldwick
