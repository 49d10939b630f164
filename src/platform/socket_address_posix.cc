#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/socket_address.h"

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

}  // namespace haldwick
