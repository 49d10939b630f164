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

namespace {

bool FillAddress(const std::string& address, std::uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (address.empty()) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

int NewSocket() {
  if (!EnsureWinsock()) return -1;
  return FromSocket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

}  // namespace

int ConnectTcp(const std::string& address, std::uint16_t port, const std::string& source) {
  sockaddr_in to;
  if (!FillAddress(address, port, &to)) return -1;
  int fd = NewSocket();
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in from;
    if (!FillAddress(source, 0, &from) ||
        ::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
      CloseFd(fd);
      return -1;
    }
  }
  if (::connect(AsSocket(fd), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

int ListenTcp(const std::string& address, std::uint16_t port, int backlog,
              std::uint16_t* bound_port) {
  sockaddr_in at;
  if (!FillAddress(address, port, &at)) return -1;
  int fd = NewSocket();
  if (fd < 0) return -1;
  if (::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      ::listen(AsSocket(fd), backlog) != 0) {
    CloseFd(fd);
    return -1;
  }
  if (bound_port != nullptr) {
    sockaddr_in got;
    int len = sizeof(got);
    ::getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&got), &len);
    *bound_port = ntohs(got.sin_port);
  }
  return fd;
}

int AcceptTcp(int listen_fd, std::string* peer_address) {
  sockaddr_in peer;
  int len = sizeof(peer);
  const int fd = FromSocket(::accept(AsSocket(listen_fd), reinterpret_cast<sockaddr*>(&peer), &len));
  if (fd >= 0 && peer_address != nullptr) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    *peer_address = text;
  }
  return fd;
}

void CloseFd(int fd) noexcept { CloseUnlessWoken(fd); }

}  // namespace haldwick
