// The steps of a listening IPv4 socket, one call each, so that the POP3
// server's socket can give every step its own failure text. Blocking calls
// retry after EINTR; nothing here sets a time-out.
#ifndef HALDWICK_PLATFORM_LISTEN_SOCKET_H_
#define HALDWICK_PLATFORM_LISTEN_SOCKET_H_

#include <cstdint>
#include <string>

namespace haldwick {

// An IPv4 socket address in host byte order.
struct SocketAddress4 {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// Begins and ends the process's use of the socket library. POSIX needs no
// start-up, so StartSocketUse always succeeds here; it is kept as a call so
// that callers run the same steps on every platform.
bool StartSocketUse() noexcept;
void EndSocketUse() noexcept;

// Reads `text` the way inet_addr reads it (dotted parts, also the short and
// hexadecimal forms such as "127.1" or "0x7f.0.0.1") into `address`; the
// empty text means every interface. False when the text is no address.
bool ParseBindAddress(const std::string& text, std::uint32_t* address) noexcept;

// Dotted decimal text of an address (what inet_ntoa gives).
std::string DottedAddress(std::uint32_t address);

// True when `text` is exactly four decimal parts of 0..255 ("10.0.0.5").
bool IsDottedQuad(const std::string& text) noexcept;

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

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_LISTEN_SOCKET_H_
