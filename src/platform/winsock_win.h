// Windows only: what the socket files share. Internal to the platform layer.
//
// The headers carry a socket as an int, as on POSIX; a Winsock SOCKET is a
// kernel handle, whose values stay far below 2^31, so it survives the trip.
//
// A thread blocked in a Winsock call is woken reliably only by closing the
// socket, so a shutdown from another thread closes it at once and remembers
// that it did: the owner's later close is then skipped, and a new socket
// that the system gives the same number is forgotten by that list.
#ifndef HALDWICK_PLATFORM_WINSOCK_WIN_H_
#define HALDWICK_PLATFORM_WINSOCK_WIN_H_

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_address.h"
#include "platform/socket_system.h"

namespace haldwick {

// Starts Winsock once for the life of the process (for client sockets,
// whose users make no StartSocketUse call). True when it runs.
bool EnsureWinsock() noexcept;

inline SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
// The int form of a new socket (also forgotten as woken), or -1.
int FromSocket(SOCKET s) noexcept;

// Any thread: wakes every call blocked on `fd` by closing it now.
void WakeAndClose(int fd) noexcept;
// The owner's close: skipped when WakeAndClose closed it already.
void CloseUnlessWoken(int fd) noexcept;

// Our socket addresses in the system's form and back: ToSockaddr fills
// *out and returns the length; FromSockaddr is false for a family other
// than IPv4 and IPv6. WaitReady is in socket_system.h.
int ToSockaddr(const SocketAddress& address, sockaddr_storage* out) noexcept;
bool FromSockaddr(const sockaddr* from, SocketAddress* address) noexcept;
// A listening socket's IPv4 address in the system's form.
sockaddr_in ToSockaddr4(const SocketAddress4& address) noexcept;

bool SetNonBlocking(int fd, bool non_blocking) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_WINSOCK_WIN_H_
