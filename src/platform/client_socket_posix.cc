#include "platform/client_socket.h"

#include "platform/failure_reason.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;

int PollMilliseconds(std::chrono::milliseconds left) {
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Bounds every later blocking send and receive on `fd`: one that takes no
// byte for `limit` fails with EAGAIN.
bool SetStallLimit(int fd, std::chrono::milliseconds limit) {
  timeval tv;
  const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

}  // namespace

bool ResolveIPv4(const std::string& host, std::uint32_t* address) {
  if (host.empty()) return false;
  if (ParseBindAddress(host, address)) return true;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    if (status == EAI_SYSTEM) {
      RecordSystemFailure(errno);
    } else {
      RecordSystemFailureText(::gai_strerror(status));
    }
    return false;
  }
  bool found = false;
  for (addrinfo* a = list; a != nullptr && !found; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    *address = ntohl(in->sin_addr.s_addr);
    found = true;
  }
  ::freeaddrinfo(list);
  if (!found) RecordSystemFailureText("no IPv4 address");
  return found;
}

StreamSocket::~StreamSocket() { Close(); }

bool StreamSocket::Open(std::chrono::milliseconds stall_limit) {
  Close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  stall_limit_ = stall_limit;
  deadline_ = Clock::time_point::max();
  return true;
}

void StreamSocket::SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

bool StreamSocket::WithinDeadline() {
  if (deadline_ == Clock::time_point::max()) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) return false;
  return left >= stall_limit_ || SetStallLimit(fd_, left);
}

bool StreamSocket::Connect(const SocketAddress4& to) {
  if (fd_ < 0 || shut_down_) return false;
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_port = htons(to.port);
  peer.sin_addr.s_addr = htonl(to.address);
  // A connect of its own could wait minutes for the system's SYN retries;
  // a non-blocking one waits in poll, bounded, and a shutdown wakes it.
  if (!SetBlocking(fd_, false)) return false;
  int r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
    RecordSystemFailure(errno);
    return false;
  }
  if (r != 0) {
    const Clock::time_point deadline = std::min(deadline_, Clock::now() + stall_limit_);
    for (;;) {
      pollfd p{fd_, POLLOUT, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      r = ::poll(&p, 1, PollMilliseconds(left));
      if (r > 0) break;
      if (r == 0) RecordSystemFailure(ETIMEDOUT);  // time is up
      if (r == 0 || errno != EINTR || shut_down_) return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      RecordSystemFailure(error != 0 ? error : errno);
      return false;
    }
  }
  if (shut_down_) return false;
  return SetBlocking(fd_, true) && SetStallLimit(fd_, stall_limit_);
}

bool StreamSocket::Send(std::string_view data) {
  send_timed_out_ = false;
  if (fd_ < 0) return false;
  while (!data.empty()) {
    if (shut_down_ || !WithinDeadline()) return false;
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Failed, or no byte taken within the limit (EAGAIN).
      send_timed_out_ = !shut_down_ && (errno == EAGAIN || errno == EWOULDBLOCK);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return !shut_down_;
}

long StreamSocket::ReceiveBlock(char* buffer, std::size_t size, bool* timed_out) {
  *timed_out = false;
  if (fd_ < 0 || shut_down_ || !WithinDeadline()) return kFailed;
  ssize_t n;
  do {
    n = ::recv(fd_, buffer, size, 0);
  } while (n < 0 && errno == EINTR && !shut_down_);
  if (n < 0 || shut_down_) {
    *timed_out = n < 0 && !shut_down_ && (errno == EAGAIN || errno == EWOULDBLOCK);
    return kFailed;
  }
  return static_cast<long>(n);
}

long StreamSocket::Receive(char* buffer, std::size_t size) {
  bool timed_out;
  return ReceiveBlock(buffer, size, &timed_out);
}

long StreamSocket::Receive(char* buffer, std::size_t size, std::chrono::milliseconds) {
  bool timed_out;
  const long n = ReceiveBlock(buffer, size, &timed_out);
  return timed_out ? kTimedOut : n;
}

void StreamSocket::Shutdown() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // The flag first, so the call that the shutdown wakes already sees it.
  shut_down_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

void StreamSocket::Close() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace haldwick
