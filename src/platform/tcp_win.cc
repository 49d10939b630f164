#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/winsock_win.h"

namespace haldwick {

TcpConnection::~TcpConnection() { CloseFd(fd_); }

long TcpConnection::Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (shut_down_) return kFailed;
  // The wait comes first, in select: a receive timeout of the socket's own
  // leaves a Winsock connection in an undefined state once it fires.
  if (timeout.count() >= 0) {
    const int ready = WaitReady(fd_, false, timeout);
    if (shut_down_) return kFailed;
    if (ready == 0) return kTimedOut;
    if (ready < 0) return kFailed;
  }
  const int n = ::recv(AsSocket(fd_), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)),
                       0);
  // After a shutdown the socket is gone; that is our stop, not the peer's
  // close.
  if (shut_down_) return kFailed;
  if (n == SOCKET_ERROR) return kFailed;
  return n;
}

bool TcpConnection::SendAll(std::string_view data) {
  using Clock = std::chrono::steady_clock;
  send_timed_out_ = false;
  const bool bounded = send_timeout_.count() >= 0;
  // Each send takes only what fits at once and a full buffer is waited out
  // in select, which the close of a shutdown ends (a blocking send it would
  // not). With a timeout, progress is a send that takes bytes: the socket
  // reports room only once much of its queue has drained, so a slow reader
  // would look stalled; a send is tried a few times per timeout instead.
  const std::chrono::milliseconds look =
      bounded ? std::clamp(send_timeout_ / 8, std::chrono::milliseconds(1),
                           std::chrono::milliseconds(1000))
              : std::chrono::milliseconds(-1);
  if (!SetNonBlocking(fd_, true)) return false;
  Clock::time_point deadline = Clock::now() + send_timeout_;
  bool ok = true;
  while (ok && !data.empty()) {
    if (shut_down_) {
      ok = false;
      break;
    }
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    const int n = ::send(AsSocket(fd_), data.data(), chunk, 0);
    if (n != SOCKET_ERROR) {
      data.remove_prefix(static_cast<std::size_t>(n));
      if (bounded) deadline = Clock::now() + send_timeout_;
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      ok = false;
      break;
    }
    if (bounded && Clock::now() >= deadline) {
      send_timed_out_ = true;
      ok = false;
      break;
    }
    if (WaitReady(fd_, true, look) < 0 || shut_down_) ok = false;
  }
  if (!shut_down_) SetNonBlocking(fd_, false);
  return ok && !shut_down_;
}

void TcpConnection::Shutdown() noexcept {
  // The flag first, so the call that the close wakes already sees it.
  shut_down_ = true;
  WakeAndClose(fd_);
}

void CloseFd(int fd) noexcept { CloseUnlessWoken(fd); }

}  // namespace haldwick
