#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace haldwick {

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

bool IsDottedQuad(const std::string& text) noexcept {
  in_addr parsed;
  // inet_pton takes exactly four decimal parts and no leading zeros.
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

bool IsIPv6Address(const std::string& text) noexcept {
  in6_addr parsed;
  return ::inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

}  // namespace haldwick
