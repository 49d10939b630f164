/*
 * Carries out the single steps of a non-blocking client connection on POSIX sockets and keeps no
 * state between calls. A connect that StartConnect leaves pending needs WaitReady for writing and
 * then ConnectSucceeded, since readiness alone does not tell success from refusal. Creating and
 * connecting record their own failure reason; waits and transfers only return a result and leave
 * errno to the caller.
 */
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/failure_reason.h"
#include "platform/sockaddr_posix.h"
#include "platform/socket_system.h"

namespace haldwick {

int NewClientSocket(bool ipv6) noexcept {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) RecordSystemFailure(errno);
  return fd;
}

ConnectStart StartConnect(int fd, const SocketAddress& to) noexcept {
  sockaddr_storage peer;
  const socklen_t length = ToSockaddr(to, &peer);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), length) == 0) {
    return ConnectStart::kConnected;
  }
  // After EINTR the connect goes on by itself, as after EINPROGRESS.
  if (errno == EINPROGRESS || errno == EINTR) return ConnectStart::kPending;
  RecordSystemFailure(errno);
  return ConnectStart::kFailed;
}

bool ConnectSucceeded(int fd) noexcept {
  int error = 0;
  socklen_t length = sizeof(error);
  // Reading SO_ERROR also clears it, so a second call for the same attempt could report success.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    RecordSystemFailure(error != 0 ? error : errno);
    return false;
  }
  return true;
}

int WaitReady(int fd, bool for_write, std::chrono::milliseconds timeout) noexcept {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that waits restarted after EINTR share one limit instead of each getting the
  // full timeout.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of timing out early. Past the deadline the
      // count is negative, which poll would take as no limit; the clamp makes it 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
          left.count(), 0, std::numeric_limits<int>::max()));
    }
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, wait_ms);
    // A failed or shut-down socket is "ready": the call that follows says how.
    if (r > 0) return (p.revents & POLLNVAL) != 0 ? -1 : 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

long SendSome(int fd, std::string_view data, bool* would_block) noexcept {
  for (;;) {
    // MSG_DONTWAIT: the accepted connection's socket blocks in receives.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *would_block = errno == EAGAIN || errno == EWOULDBLOCK;
    return -1;
  }
}

int QueuedBytes(int fd) noexcept {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

long ReceiveSome(int fd, char* buffer, std::size_t size, bool* would_block) noexcept {
  for (;;) {
    // Zero passes through as the end of the stream, the same value as Connection::kClosed.
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *would_block = errno == EAGAIN || errno == EWOULDBLOCK;
    return -1;
  }
}

void RecordTimedOut() noexcept { RecordSystemFailure(ETIMEDOUT); }

}  // namespace haldwick
