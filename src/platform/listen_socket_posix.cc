#include "platform/listen_socket.h"

#include "platform/failure_reason.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace haldwick {
namespace {

sockaddr_in ToSockaddr(const SocketAddress4& a) {
  sockaddr_in s;
  std::memset(&s, 0, sizeof(s));
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  s.sin_addr.s_addr = htonl(a.address);
  return s;
}

}  // namespace

bool StartSocketUse() noexcept { return true; }
void EndSocketUse() noexcept {}

bool ParseBindAddress(const std::string& text, std::uint32_t* address) noexcept {
  if (text.empty()) {
    *address = INADDR_ANY;
    return true;
  }
  in_addr parsed;
  // inet_aton reads every form inet_addr reads, without mistaking the
  // valid text "255.255.255.255" for its failure value.
  if (::inet_aton(text.c_str(), &parsed) == 0) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

std::string DottedAddress(std::uint32_t address) {
  in_addr a;
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

bool IsDottedQuad(const std::string& text) noexcept {
  in_addr parsed;
  // inet_pton takes exactly four decimal parts and no leading zeros.
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

int CreateStreamSocket() noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) RecordSystemFailure(errno);
  return fd;
}

bool AllowAddressReuse(int fd) noexcept {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

bool BindSocket(int fd, const SocketAddress4& at) noexcept {
  sockaddr_in s = ToSockaddr(at);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s)) == 0) return true;
  RecordSystemFailure(errno);
  return false;
}

bool ListenOn(int fd, int backlog) noexcept {
  if (::listen(fd, backlog) == 0) return true;
  RecordSystemFailure(errno);
  return false;
}

int AcceptOn(int fd, SocketAddress4* peer) noexcept {
  sockaddr_in from;
  socklen_t length;
  int connected;
  do {
    length = sizeof(from);
    std::memset(&from, 0, sizeof(from));
    connected = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  } while (connected < 0 && errno == EINTR);
  if (connected >= 0) {
    // Every reply is built whole and sent with one call, so holding back its
    // last small segment until the peer acknowledges the others (Nagle)
    // only delays the end of a message.
    int on = 1;
    ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  if (connected >= 0 && peer != nullptr) {
    peer->address = ntohl(from.sin_addr.s_addr);
    peer->port = ntohs(from.sin_port);
  }
  return connected;
}

std::uint16_t LocalPortOf(int fd) noexcept {
  sockaddr_in s;
  socklen_t length = sizeof(s);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length) != 0) return 0;
  return ntohs(s.sin_port);
}

void ShutdownSocket(int fd) noexcept {
  // On Linux closing a socket does not wake a thread blocked in accept on
  // it; shutting it down does, and makes every later accept fail.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

}  // namespace haldwick
