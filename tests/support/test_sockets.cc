/*
 * Connects, listens and accepts over TCP with one body of code for Windows and POSIX. Each
 * platform branch supplies the same small set of helpers, and the three public functions are built
 * on those. ConnectTcp and ListenTcp first turn the text address into a socket address, whose
 * family then decides the kind of socket made. Once a socket exists, a failing step closes it
 * before -1 is returned; on success the caller owns it.
 */
#include "support/test_sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_win.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>

namespace haldwick {
namespace {

#ifdef _WIN32
using Length = int;

// Made through the platform's own Winsock helpers, so that CloseFd and
// TcpConnection treat these sockets as their own.
int NewSocket(int family) {
  if (!EnsureWinsock()) return -1;
  return FromSocket(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}
SOCKET Native(int fd) { return AsSocket(fd); }
int AcceptOne(int fd, sockaddr* peer, Length* length) {
  return FromSocket(::accept(AsSocket(fd), peer, length));
}
// Winsock does not report its errors through errno, so the retry loops below run just once here.
bool Interrupted() { return false; }
#else
using Length = socklen_t;

// Setting close-on-exec in the same call leaves no moment in which another thread could start a
// child that inherits the socket.
int NewSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int Native(int fd) { return fd; }
int AcceptOne(int fd, sockaddr* peer, Length* length) {
  // An accepted socket does not take close-on-exec from its listener, so it is asked for again.
  return ::accept4(fd, peer, length, SOCK_CLOEXEC);
}
bool Interrupted() { return errno == EINTR; }
#endif

// The socket address of address:port; the empty address is every IPv4 one.
bool FillAddress(const std::string& address, std::uint16_t port, sockaddr_storage* out,
                 Length* length) {
  std::memset(out, 0, sizeof(*out));
  auto* in = reinterpret_cast<sockaddr_in*>(out);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
  // Only numeric addresses parse: "::1" fails here and is taken as IPv6 below, while a host name
  // such as "localhost" fails both and gives false.
  if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    if (address.empty()) in->sin_addr.s_addr = htonl(INADDR_ANY);
    *length = sizeof(sockaddr_in);
    return true;
  }
  if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    *length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

int ConnectTcp(const std::string& address, std::uint16_t port, const std::string& source) {
  sockaddr_storage to;
  Length to_length;
  if (!FillAddress(address, port, &to, &to_length)) return -1;
  const int fd = NewSocket(to.ss_family);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_storage from;
    Length from_length;
    // Port 0 leaves the local port to the system. The source must be of the same family as the
    // target, since the socket was made for the latter.
    if (!FillAddress(source, 0, &from, &from_length) ||
        ::bind(Native(fd), reinterpret_cast<sockaddr*>(&from), from_length) != 0) {
      CloseFd(fd);
      return -1;
    }
  }
  int r;
  do {
    r = ::connect(Native(fd), reinterpret_cast<sockaddr*>(&to), to_length);
  } while (r != 0 && Interrupted());
  if (r != 0) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

int ListenTcp(const std::string& address, std::uint16_t port, int backlog,
              std::uint16_t* bound_port) {
  sockaddr_storage at;
  Length length;
  if (!FillAddress(address, port, &at, &length)) return -1;
  const int fd = NewSocket(at.ss_family);
  if (fd < 0) return -1;
#ifndef _WIN32
  // Windows needs none: a lingering connection never blocks a new bind there.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
#endif
  if (::bind(Native(fd), reinterpret_cast<sockaddr*>(&at), length) != 0 ||
      ::listen(Native(fd), backlog) != 0) {
    CloseFd(fd);
    return -1;
  }
  // After a request for port 0 the real number is known only once bind has run, so it is read back
  // from the socket.
  if (bound_port != nullptr) {
    sockaddr_storage got;
    Length got_length = sizeof(got);
    ::getsockname(Native(fd), reinterpret_cast<sockaddr*>(&got), &got_length);
    *bound_port = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  }
  return fd;
}

int AcceptTcp(int listen_fd, std::string* peer_address) {
  sockaddr_storage peer;
  Length length;
  int fd;
  do {
    // accept overwrites length with the size of the peer's address, so each attempt starts again
    // from the full buffer size.
    length = sizeof(peer);
    fd = AcceptOne(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length);
  } while (fd < 0 && Interrupted());
  // On failure peer_address keeps its old value.
  if (fd >= 0 && peer_address != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof(text));
    } else {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof(text));
    }
    *peer_address = text;
  }
  return fd;
}

}  // namespace haldwick
