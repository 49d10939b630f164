#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace haldwick {
namespace {

// Bytes sent but not yet taken by the peer, or -1.
int QueuedBytes(int fd) {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// 1 when `fd` can take more bytes (or has failed, which the next send
// reports), 0 when the peer took no byte for `timeout`, -1 when poll failed.
// The socket reports room only once much of its queue has drained, so a
// slow reader would look stalled; progress is judged by the queue instead,
// looked at a few times per timeout.
int WaitForRoom(int fd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds look =
      std::clamp(timeout / 8, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
  Clock::time_point deadline = Clock::now() + timeout;
  int queued = QueuedBytes(fd);
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    int wait_ms = static_cast<int>(std::min(left, look).count());
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, wait_ms);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    const int now_queued = QueuedBytes(fd);
    if (now_queued >= 0 && now_queued < queued) deadline = Clock::now() + timeout;
    queued = now_queued;
  }
}

}  // namespace

TcpConnection::~TcpConnection() { CloseFd(fd_); }

long TcpConnection::Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (shut_down_) return kFailed;
  // The wait is the socket's own receive timeout, set again only when it
  // changes: a session asks for the same autologout before every command,
  // and a poll per receive would cost a system call each time.
  int flags = 0;
  if (timeout.count() == 0) {
    flags = MSG_DONTWAIT;  // a receive timeout of 0 would mean none at all
  } else if (timeout != receive_timeout_) {
    timeval tv{};
    if (timeout.count() > 0) {
      tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
      tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return kFailed;
    receive_timeout_ = timeout.count() < 0 ? std::chrono::milliseconds(-1) : timeout;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, size, flags);
  } while (n < 0 && errno == EINTR && !shut_down_);
  // After a shutdown recv reports end of stream; that is our stop, not the
  // peer's close.
  if (shut_down_) return kFailed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kTimedOut : kFailed;
  return static_cast<long>(n);
}

bool TcpConnection::SendAll(std::string_view data) {
  send_timed_out_ = false;
  const bool bounded = send_timeout_.count() >= 0;
  // With a timeout each send takes only what fits at once, and a full buffer
  // is waited out in WaitForRoom, so the timeout counts time without
  // progress rather than the length of the whole send.
  const int flags = MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0);
  while (!data.empty()) {
    if (shut_down_) return false;
    ssize_t n = ::send(fd_, data.data(), data.size(), flags);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A blocking send can still return early when a signal arrives.
    if (errno == EINTR) continue;
    if (!bounded || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    int ready = WaitForRoom(fd_, send_timeout_);
    if (ready < 0 || shut_down_) return false;
    if (ready == 0) {
      send_timed_out_ = true;
      return false;
    }
  }
  return true;
}

void TcpConnection::Shutdown() noexcept {
  // The flag first, so the call that shutdown wakes already sees it.
  shut_down_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

void CloseFd(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

}  // namespace haldwick
