// POSIX only: our socket addresses in the system's form and back. Internal
// to the platform layer.
#ifndef HALDWICK_PLATFORM_SOCKADDR_POSIX_H_
#define HALDWICK_PLATFORM_SOCKADDR_POSIX_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/socket_address.h"

namespace haldwick {

// Fills *out and returns the length of the system's address.
socklen_t ToSockaddr(const SocketAddress& address, sockaddr_storage* out) noexcept;
// False for a family other than IPv4 and IPv6.
bool FromSockaddr(const sockaddr* from, SocketAddress* address) noexcept;
// A listening socket's IPv4 address in the system's form.
sockaddr_in ToSockaddr4(const SocketAddress4& address) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SOCKADDR_POSIX_H_
