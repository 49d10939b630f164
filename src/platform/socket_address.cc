/*
 * Writes socket addresses as text and tells which kind of address a text is. EndpointText builds
 * on AddressText, and the two yes/no tests rely on ParseNumericAddress. The scope is not written,
 * so equal link-local addresses on different interfaces give the same text.
 */
#include "platform/socket_address.h"

#include <algorithm>

namespace haldwick {
namespace {

// The first ten bytes zero and two of 0xff: an IPv4 address carried in
// IPv6 (what a dual-stack socket reports for an IPv4 peer).
bool IsIPv4Mapped(const SocketAddress& a) {
  return a.ipv6 &&
         std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
         a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

std::string Dotted(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

std::string DottedAddress(std::uint32_t address) {
  const std::uint8_t b[4] = {
      static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  return Dotted(b);
}

bool IsDottedQuad(const std::string& text) noexcept {
  SocketAddress a;
  return ParseNumericAddress(text, &a) && !a.ipv6;
}

bool IsIPv6Address(const std::string& text) noexcept {
  SocketAddress a;
  return ParseNumericAddress(text, &a) && a.ipv6;
}

std::string AddressText(const SocketAddress& a) {
  if (!a.ipv6) return Dotted(a.bytes.data());
  if (IsIPv4Mapped(a)) return Dotted(a.bytes.data() + 12);
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  }
  // The longest run of two or more zero groups becomes "::", the first of
  // equal runs (RFC 5952).
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      text += "::";
      // Skips the run, less the step the loop adds: for fe80::1 the run is groups 1 to 6, so i
      // goes from 1 to 6 and then to 7.
      i += best_length - 1;
      continue;
    }
    // After "::" no further colon is added.
    if (!text.empty() && text.back() != ':') text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      // Drops leading zeros but keeps the last digit, so 0x0db8 gives "db8" and a lone zero group
      // "0".
      if (digit == 0 && leading && shift > 0) continue;
      leading = false;
      text += kHex[digit];
    }
  }
  return text;
}

std::string EndpointText(const SocketAddress& a) {
  const std::string host = AddressText(a);
  // Looks at the text rather than a.ipv6, because an IPv4-mapped address prints as dotted decimal
  // and takes no brackets.
  const bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(a.port);
}

}  // namespace haldwick
