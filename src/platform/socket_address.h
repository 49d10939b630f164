// Socket addresses and their text forms: what the listening and the client
// sockets, the resolver and the access check share.
#ifndef HALDWICK_PLATFORM_SOCKET_ADDRESS_H_
#define HALDWICK_PLATFORM_SOCKET_ADDRESS_H_

#include <cstdint>
#include <string>

namespace haldwick {

// An IPv4 socket address in host byte order.
struct SocketAddress4 {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// Reads `text` the way inet_addr reads it (dotted parts, also the short and
// hexadecimal forms such as "127.1" or "0x7f.0.0.1") into `address`; the
// empty text means every interface. False when the text is no address.
bool ParseBindAddress(const std::string& text, std::uint32_t* address) noexcept;

// Dotted decimal text of an address (what inet_ntoa gives).
std::string DottedAddress(std::uint32_t address);

// True when `text` is exactly four decimal parts of 0..255 ("10.0.0.5").
bool IsDottedQuad(const std::string& text) noexcept;

// True when `text` is an IPv6 address in text form, without brackets.
bool IsIPv6Address(const std::string& text) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SOCKET_ADDRESS_H_
