// The steps of a listening IPv4 or IPv6 socket, one call each, so that the POP3
// server's socket can give every step its own failure text. Blocking calls
// retry after EINTR; nothing here sets a time-out.
#ifndef HALDWICK_PLATFORM_LISTEN_SOCKET_H_
#define HALDWICK_PLATFORM_LISTEN_SOCKET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_address.h"

namespace haldwick {

// Begins and ends the process's use of the socket library. POSIX needs no
// start-up, so StartSocketUse always succeeds here; it is kept as a call so
// that callers run the same steps on every platform.
bool StartSocketUse() noexcept;
void EndSocketUse() noexcept;

// A new IPv4 stream socket (close-on-exec), or -1.
int CreateStreamSocket() noexcept;

// Lets the address be bound again at once while connections of an earlier
// listener on it linger.
bool AllowAddressReuse(int fd) noexcept;

bool BindSocket(int fd, const SocketAddress4& at) noexcept;
bool ListenOn(int fd, int backlog) noexcept;

// Blocks until a connection arrives or the socket is shut down. Returns the
// new connected descriptor (close-on-exec) and fills `peer`, or returns -1.
int AcceptOn(int fd, SocketAddress4* peer) noexcept;

// The port a bound socket has, or 0.
std::uint16_t LocalPortOf(int fd) noexcept;

// Safe from another thread while one is blocked in AcceptOn on `fd`: the
// blocked call returns -1 at once, and so does every later one. Does not
// release the descriptor, so its number cannot be reused under the blocked
// call.
void ShutdownSocket(int fd) noexcept;

void CloseSocket(int fd) noexcept;

// IPv6 and several listening sockets at once.

// A new IPv6 stream socket (close-on-exec) that takes IPv6 connections only,
// so that an IPv4 socket can listen on the same port beside it; or -1.
int CreateStreamSocket6() noexcept;

// How binding an IPv6 socket ended.
enum class Bind6 { kDone, kNoIPv6, kFailed };

// Binds `address_text` ("::1", or "" for every address) on `port`. kNoIPv6
// when the machine has no IPv6 (or not that address): the caller goes on
// without it.
Bind6 BindSocket6(int fd, const std::string& address_text, std::uint16_t port) noexcept;

// Accepts on a listening socket of either family. Returns the connected
// descriptor (close-on-exec) and sets *peer_address to the peer's address
// in its shortest text form ("10.0.0.5", "fe80::1"; an IPv4-mapped IPv6
// peer as its IPv4 address), or returns -1.
int AcceptAnyOn(int fd, std::string* peer_address) noexcept;

// Blocks until one of `fds` has a connection to accept (or was shut down)
// and returns its index in `fds`, or -1 when the wait failed.
int WaitForAcceptable(const std::vector<int>& fds);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_LISTEN_SOCKET_H_
