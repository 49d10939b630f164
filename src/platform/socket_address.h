// Socket addresses and their text forms: what the listening and the client
// sockets, the resolver and the access check share.
#ifndef HALDWICK_PLATFORM_SOCKET_ADDRESS_H_
#define HALDWICK_PLATFORM_SOCKET_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>

namespace haldwick {

// An IPv4 socket address in host byte order.
struct SocketAddress4 {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// An IPv4 or IPv6 address with its port, in a form of our own rather than a
// system's.
struct SocketAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // network order; an IPv4 address in the first four
  std::uint16_t port = 0;
  std::uint32_t scope = 0;  // the interface of a link-local IPv6 address
};

// Reads `text` the way inet_addr reads it (dotted parts, also the short and
// hexadecimal forms such as "127.1" or "0x7f.0.0.1") into `address`; the
// empty text means every interface. False when the text is no address.
bool ParseBindAddress(const std::string& text, std::uint32_t* address) noexcept;

// Dotted decimal text of an address (what inet_ntoa gives).
std::string DottedAddress(std::uint32_t address);

// Reads exactly four decimal parts of 0..255 ("10.0.0.5") or an IPv6
// address without brackets ("::1") into *address, port 0. False for any
// other text.
bool ParseNumericAddress(const std::string& text, SocketAddress* address) noexcept;

// True when `text` is exactly four decimal parts of 0..255 ("10.0.0.5").
bool IsDottedQuad(const std::string& text) noexcept;

// True when `text` is an IPv6 address in text form, without brackets.
bool IsIPv6Address(const std::string& text) noexcept;

// The address in its shortest text form, without the port: "10.0.0.5",
// "fe80::1" (lower case, the longest run of zero groups as "::"); an
// IPv4-mapped IPv6 address as its IPv4 address.
std::string AddressText(const SocketAddress& address);

// The address and port as a URL writes them: "10.0.0.5:80", "[::1]:8080".
std::string EndpointText(const SocketAddress& address);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SOCKET_ADDRESS_H_
