/*
 * Carries out the same single connection steps over Winsock, turning the int descriptor back into
 * a SOCKET for each call. Errors come from WSAGetLastError instead of errno, and there is no EINTR
 * to retry, so each transfer is one call. Creating and connecting record their failure reason;
 * transfers only tell would-block from other failures.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/failure_reason_win.h"
#include "platform/socket_system.h"
#include "platform/winsock_win.h"

// WaitReady, in select, is in winsock_win.cc: the accepted connections use
// it too. A shutdown from another thread closes the socket, which ends it.
namespace haldwick {

int NewClientSocket(bool ipv6) noexcept {
  if (!EnsureWinsock()) return -1;
  const int fd =
      FromSocket(::WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (fd < 0) {
    RecordWindowsFailure(::WSAGetLastError());
    return -1;
  }
  if (!SetNonBlocking(fd, true)) {
    // Recorded before the socket is given up, because a later Winsock call can replace the last
    // error.
    RecordWindowsFailure(::WSAGetLastError());
    CloseUnlessWoken(fd);
    return -1;
  }
  return fd;
}

ConnectStart StartConnect(int fd, const SocketAddress& to) noexcept {
  sockaddr_storage peer;
  const int length = ToSockaddr(to, &peer);
  if (::connect(AsSocket(fd), reinterpret_cast<const sockaddr*>(&peer), length) == 0) {
    return ConnectStart::kConnected;
  }
  // Winsock reports a non-blocking connect under way as WSAEWOULDBLOCK, where POSIX has
  // EINPROGRESS.
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return ConnectStart::kPending;
  RecordWindowsFailure(::WSAGetLastError());
  return ConnectStart::kFailed;
}

bool ConnectSucceeded(int fd) noexcept {
  int error = 0;
  int length = sizeof(error);
  if (::getsockopt(AsSocket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
          0 ||
      error != 0) {
    RecordWindowsFailure(error != 0 ? static_cast<unsigned long>(error) : ::WSAGetLastError());
    return false;
  }
  return true;
}

long SendSome(int fd, std::string_view data, bool* would_block) noexcept {
  // Winsock takes the length as an int. Of 3 GiB, one call offers 1 GiB at most, and the returned
  // count tells the caller where to go on.
  const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
  const int n = ::send(AsSocket(fd), data.data(), chunk, 0);
  if (n != SOCKET_ERROR) return n;
  *would_block = ::WSAGetLastError() == WSAEWOULDBLOCK;
  return -1;
}

long ReceiveSome(int fd, char* buffer, std::size_t size, bool* would_block) noexcept {
  const int n =
      ::recv(AsSocket(fd), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (n != SOCKET_ERROR) return n;
  *would_block = ::WSAGetLastError() == WSAEWOULDBLOCK;
  return -1;
}

// A wait that runs out leaves no system error behind, so the code is supplied here.
void RecordTimedOut() noexcept { RecordWindowsFailure(WSAETIMEDOUT); }

// Winsock tells no queue length.
int QueuedBytes(int) noexcept { return -1; }

}  // namespace haldwick
