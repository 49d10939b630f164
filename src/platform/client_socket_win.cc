#include "platform/client_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/failure_reason.h"
#include "platform/failure_reason_win.h"
#include "platform/winsock_win.h"

// The socket stays non-blocking from Open on: every connect, send and
// receive waits in select, bounded by the stall limit and the deadline, and
// a shutdown from another thread closes the socket, which ends that wait.

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool ResolveIPv4(const std::string& host, std::uint32_t* address) {
  if (host.empty()) return false;
  if (ParseBindAddress(host, address)) return true;
  if (!EnsureWinsock()) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    RecordWindowsFailure(static_cast<unsigned long>(status));  // a Winsock error code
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
  if (!EnsureWinsock()) return false;
  const int fd = FromSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (fd < 0) return false;
  if (!SetNonBlocking(fd, true)) {
    CloseUnlessWoken(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  stall_limit_ = stall_limit;
  deadline_ = Clock::time_point::max();
  return true;
}

void StreamSocket::SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

bool StreamSocket::WithinDeadline() {
  return deadline_ == Clock::time_point::max() || Clock::now() < deadline_;
}

namespace {

// The wait for one step: the stall limit, or less when the deadline is
// nearer.
std::chrono::milliseconds StepWait(std::chrono::milliseconds stall_limit,
                                   Clock::time_point deadline) {
  std::chrono::milliseconds wait = std::max(stall_limit, std::chrono::milliseconds(1));
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  return wait;
}

}  // namespace

bool StreamSocket::Connect(const SocketAddress4& to) {
  if (fd_ < 0 || shut_down_ || !WithinDeadline()) return false;
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_port = htons(to.port);
  peer.sin_addr.s_addr = htonl(to.address);
  if (::connect(AsSocket(fd_), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) {
    return !shut_down_;
  }
  if (::WSAGetLastError() != WSAEWOULDBLOCK) {
    RecordWindowsFailure(::WSAGetLastError());
    return false;
  }
  const int ready = WaitReady(fd_, true, StepWait(stall_limit_, deadline_));
  if (ready == 0) RecordWindowsFailure(WSAETIMEDOUT);  // time is up
  if (ready != 1 || shut_down_) return false;
  int error = 0;
  int length = sizeof(error);
  if (::getsockopt(AsSocket(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                   &length) != 0 ||
      error != 0) {
    RecordWindowsFailure(error != 0 ? static_cast<unsigned long>(error) : ::WSAGetLastError());
    return false;
  }
  return !shut_down_;
}

bool StreamSocket::Send(std::string_view data) {
  send_timed_out_ = false;
  if (fd_ < 0) return false;
  while (!data.empty()) {
    if (shut_down_ || !WithinDeadline()) return false;
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    const int n = ::send(AsSocket(fd_), data.data(), chunk, 0);
    if (n != SOCKET_ERROR) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    const int ready = WaitReady(fd_, true, StepWait(stall_limit_, deadline_));
    if (shut_down_ || ready < 0) return false;
    if (ready == 0) {
      send_timed_out_ = true;
      return false;
    }
  }
  return !shut_down_;
}

long StreamSocket::ReceiveBlock(char* buffer, std::size_t size, bool* timed_out) {
  *timed_out = false;
  if (fd_ < 0 || shut_down_ || !WithinDeadline()) return kFailed;
  const int ready = WaitReady(fd_, false, StepWait(stall_limit_, deadline_));
  if (shut_down_ || ready < 0) return kFailed;
  if (ready == 0) {
    *timed_out = true;
    return kFailed;
  }
  const int n =
      ::recv(AsSocket(fd_), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (n == SOCKET_ERROR || shut_down_) return kFailed;
  return n;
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
  // The flag first, so the call that the close wakes already sees it.
  shut_down_ = true;
  WakeAndClose(fd_);
}

void StreamSocket::Close() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  CloseUnlessWoken(fd_);
  fd_ = -1;
}

}  // namespace haldwick
