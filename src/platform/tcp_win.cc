#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/socket_system.h"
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
  // Non-blocking for the send alone: the wait for room is then select's,
  // which the close of a shutdown ends (a blocking send it would not).
  if (!SetNonBlocking(fd_, true)) return false;
  const SendEnd end =
      SendWithStallLimit(fd_, data, send_timeout_, std::chrono::steady_clock::time_point::max(),
                         shut_down_);
  if (!shut_down_) SetNonBlocking(fd_, false);
  send_timed_out_ = end == SendEnd::kTimedOut;
  return end == SendEnd::kSent;
}

void TcpConnection::Shutdown() noexcept {
  // The flag first, so the call that the close wakes already sees it.
  shut_down_ = true;
  WakeAndClose(fd_);
}

void CloseFd(int fd) noexcept { CloseUnlessWoken(fd); }

}  // namespace haldwick
