#include "platform/tcp.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_system.h"

namespace haldwick {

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
  const SendEnd end =
      SendWithStallLimit(fd_, data, send_timeout_, std::chrono::steady_clock::time_point::max(),
                         shut_down_);
  send_timed_out_ = end == SendEnd::kTimedOut;
  return end == SendEnd::kSent;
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
