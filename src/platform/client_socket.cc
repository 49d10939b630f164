#include "platform/client_socket.h"

#include <algorithm>

#include "platform/failure_reason.h"
#include "platform/listen_socket.h"
#include "platform/socket_system.h"

// The socket stays non-blocking from Open on: every connect, send and
// receive is tried at once and, when it would block, waited for, bounded by
// the stall limit and the deadline. A shutdown from another thread ends
// that wait.
namespace haldwick {

using Clock = std::chrono::steady_clock;

StreamSocket::~StreamSocket() { Close(); }

bool StreamSocket::Open(bool ipv6, std::chrono::milliseconds stall_limit) {
  Close();
  const int fd = NewClientSocket(ipv6);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  ipv6_ = ipv6;
  stall_limit_ = stall_limit;
  deadline_ = Clock::time_point::max();
  return true;
}

bool StreamSocket::Reopen(bool ipv6) {
  const int fd = NewClientSocket(ipv6);
  if (fd < 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) {
    CloseSocket(fd);
    return false;
  }
  CloseSocket(fd_);
  fd_ = fd;
  ipv6_ = ipv6;
  return true;
}

void StreamSocket::SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

bool StreamSocket::WithinDeadline() const {
  return deadline_ == Clock::time_point::max() || Clock::now() < deadline_;
}

std::chrono::milliseconds StreamSocket::StepWait() const {
  std::chrono::milliseconds wait = std::max(stall_limit_, std::chrono::milliseconds(1));
  if (deadline_ != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  return wait;
}

bool StreamSocket::ConnectOne(const SocketAddress& to) {
  if (!WithinDeadline()) {
    RecordTimedOut();
    return false;
  }
  switch (StartConnect(fd_, to)) {
    case ConnectStart::kConnected:
      return !shut_down_;
    case ConnectStart::kFailed:
      return false;
    case ConnectStart::kPending:
      break;
  }
  // Waited for here rather than in the system's connect, which could wait
  // minutes for its SYN retries.
  const int ready = WaitReady(fd_, true, StepWait());
  if (shut_down_) return false;
  if (ready == 0) {
    RecordTimedOut();
    return false;
  }
  return ConnectSucceeded(fd_) && !shut_down_;
}

bool StreamSocket::Connect(const std::vector<SocketAddress>& to) {
  if (fd_ < 0 || shut_down_) return false;
  std::string reasons;
  bool fresh = true;  // fd_ has not tried a connect yet
  for (const SocketAddress& address : to) {
    if (shut_down_) return false;
    const bool ready = (fresh && address.ipv6 == ipv6_) || Reopen(address.ipv6);
    if (ready && ConnectOne(address)) return true;
    if (shut_down_) return false;
    fresh = false;
    if (!reasons.empty()) reasons += "; ";
    const std::string where = AddressText(address);
    reasons += (address.ipv6 ? "[" + where + "]" : where) + ": " + LastSystemFailure().text;
  }
  // One address keeps the system's words alone; several say which said what.
  if (to.size() > 1) RecordSystemFailureText(reasons);
  return false;
}

bool StreamSocket::Send(std::string_view data) {
  send_timed_out_ = false;
  if (fd_ < 0) return false;
  const SendEnd end =
      SendWithStallLimit(fd_, data, std::max(stall_limit_, std::chrono::milliseconds(1)),
                         deadline_, shut_down_);
  send_timed_out_ = end == SendEnd::kTimedOut;
  return end == SendEnd::kSent;
}

long StreamSocket::ReceiveBlock(char* buffer, std::size_t size, bool* timed_out) {
  *timed_out = false;
  if (fd_ < 0) return kFailed;
  for (;;) {
    if (shut_down_ || !WithinDeadline()) return kFailed;
    bool would_block = false;
    const long n = ReceiveSome(fd_, buffer, size, &would_block);
    // After a shutdown the system reports an end of stream; that is our
    // stop, not the peer's close.
    if (shut_down_) return kFailed;
    if (n >= 0) return n;
    if (!would_block) return kFailed;
    const int ready = WaitReady(fd_, false, StepWait());
    if (shut_down_ || ready < 0) return kFailed;
    if (ready == 0) {
      *timed_out = true;
      return kFailed;
    }
  }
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
  // The flag first, so the call that the shutdown wakes already sees it,
  // and also when no socket is open yet: a stop during the name lookup
  // ends the connect that follows it.
  shut_down_ = true;
  if (fd_ >= 0) ShutdownSocket(fd_);
}

void StreamSocket::Close() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  CloseSocket(fd_);
  fd_ = -1;
}

}  // namespace haldwick
