#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/failure_reason_win.h"
#include "platform/listen_socket.h"
#include "platform/winsock_win.h"

namespace haldwick {
bool StartSocketUse() noexcept {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void EndSocketUse() noexcept { ::WSACleanup(); }

int CreateStreamSocket() noexcept {
  // WSA_FLAG_NO_HANDLE_INHERIT: no child process inherits it.
  const int fd = FromSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (fd < 0) RecordWindowsFailure(::WSAGetLastError());
  return fd;
}

bool AllowAddressReuse(int) noexcept {
  // SO_REUSEADDR on Windows lets another process bind the same port over a
  // running listener; lingering connections never block a new bind here, so
  // nothing needs setting.
  return true;
}

bool BindSocket(int fd, const SocketAddress4& at) noexcept {
  sockaddr_in s = ToSockaddr4(at);
  if (::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&s), sizeof(s)) == 0) return true;
  RecordWindowsFailure(::WSAGetLastError());
  return false;
}

bool ListenOn(int fd, int backlog) noexcept {
  if (::listen(AsSocket(fd), backlog) == 0) return true;
  RecordWindowsFailure(::WSAGetLastError());
  return false;
}

int AcceptWithPeer(int fd, SocketAddress* peer) noexcept {
  sockaddr_storage from;
  std::memset(&from, 0, sizeof(from));
  int length = sizeof(from);
  const int connected =
      FromSocket(::accept(AsSocket(fd), reinterpret_cast<sockaddr*>(&from), &length));
  if (connected < 0) return -1;
  // Every reply is built whole and sent with one call, so holding back its
  // last small segment until the peer acknowledges the others (Nagle)
  // only delays the end of a message.
  BOOL on = TRUE;
  ::setsockopt(AsSocket(connected), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
               sizeof(on));
  if (!FromSockaddr(reinterpret_cast<const sockaddr*>(&from), peer)) *peer = SocketAddress{};
  return connected;
}

std::uint16_t LocalPortOf(int fd) noexcept {
  sockaddr_in s;
  int length = sizeof(s);
  if (::getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&s), &length) != 0) return 0;
  return ntohs(s.sin_port);
}

void ShutdownSocket(int fd) noexcept { WakeAndClose(fd); }

void CloseSocket(int fd) noexcept { CloseUnlessWoken(fd); }

int CreateStreamSocket6() noexcept {
  const int fd = FromSocket(::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (fd < 0) {
    RecordWindowsFailure(::WSAGetLastError());
    return -1;
  }
  DWORD on = 1;
  if (::setsockopt(AsSocket(fd), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                   sizeof(on)) != 0) {
    RecordWindowsFailure(::WSAGetLastError());
    CloseUnlessWoken(fd);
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
  if (::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&s), sizeof(s)) == 0) return Bind6::kDone;
  const int error = ::WSAGetLastError();
  if (error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT) return Bind6::kNoIPv6;
  RecordWindowsFailure(error);
  return Bind6::kFailed;
}

int WaitForAcceptable(const std::vector<int>& fds) {
  std::vector<WSAPOLLFD> polled;
  for (int fd : fds) polled.push_back(WSAPOLLFD{AsSocket(fd), POLLRDNORM, 0});
  // A shutdown from another thread closes the socket, which ends the wait
  // with an error or with POLLNVAL on it: either way Accept then fails.
  const int n = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), -1);
  if (n <= 0) return -1;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].revents != 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace haldwick
