// Our socket addresses in the system's structures and back. The structures'
// fields have the same names on both systems; only the headers and the
// length's type differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_win.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/sockaddr_posix.h"
#endif

#include <cstring>

#include "platform/socket_address.h"

namespace haldwick {
namespace {
#ifdef _WIN32
using SockaddrLength = int;
#else
using SockaddrLength = socklen_t;
#endif
}  // namespace

// Tries IPv4 first, then IPv6, so "::1" fails the first test and passes the second. On false,
// *address is already reset and marked ipv6, so test the result before reading it.
bool ParseNumericAddress(const std::string& text, SocketAddress* address) noexcept {
  *address = SocketAddress{};
  // inet_pton takes exactly four decimal parts and no leading zeros.
  if (::inet_pton(AF_INET, text.c_str(), address->bytes.data()) == 1) return true;
  address->ipv6 = true;
  return ::inet_pton(AF_INET6, text.c_str(), address->bytes.data()) == 1;
}

sockaddr_in ToSockaddr4(const SocketAddress4& a) noexcept {
  sockaddr_in s;
  std::memset(&s, 0, sizeof(s));
  s.sin_family = AF_INET;
  s.sin_port = htons(a.port);
  // SocketAddress4 holds host order: 0x7f000001 goes out as the bytes 127, 0, 0, 1.
  s.sin_addr.s_addr = htonl(a.address);
  return s;
}

SockaddrLength ToSockaddr(const SocketAddress& address, sockaddr_storage* out) noexcept {
  // Clears the whole storage, so fields not set below, such as the IPv6 flow information, are
  // zero.
  std::memset(out, 0, sizeof(*out));
  if (address.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    in6->sin6_scope_id = address.scope;
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    // The length is that of the structure filled in, not of the larger sockaddr_storage.
    return static_cast<SockaddrLength>(sizeof(sockaddr_in6));
  }
  auto* in = reinterpret_cast<sockaddr_in*>(out);
  in->sin_family = AF_INET;
  in->sin_port = htons(address.port);
  // These bytes are already in network order, so they are copied without the htonl that
  // ToSockaddr4 needs.
  std::memcpy(&in->sin_addr, address.bytes.data(), 4);
  return static_cast<SockaddrLength>(sizeof(sockaddr_in));
}

// The family alone decides how many bytes are read, so `from` must point to a full structure of
// that family. For another family *address is left at its defaults.
bool FromSockaddr(const sockaddr* from, SocketAddress* address) noexcept {
  *address = SocketAddress{};
  if (from->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(from);
    address->ipv6 = true;
    address->port = ntohs(in6->sin6_port);
    address->scope = in6->sin6_scope_id;
    std::memcpy(address->bytes.data(), &in6->sin6_addr, 16);
    return true;
  }
  if (from->sa_family != AF_INET) return false;
  const auto* in = reinterpret_cast<const sockaddr_in*>(from);
  address->port = ntohs(in->sin_port);
  std::memcpy(address->bytes.data(), &in->sin_addr, 4);
  return true;
}

}  // namespace haldwick
