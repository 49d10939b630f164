/*
 * Turns hosts into addresses and addresses into names, leaving the system's part to
 * LookUpAddresses and NameOfAddress. ResolveAddresses tries the numeric forms first, so a literal
 * address never reaches the system's resolver.
 */
#include "platform/resolver.h"

#include "platform/failure_reason.h"
#include "platform/socket_system.h"

namespace haldwick {

bool ResolveAddresses(const std::string& host, std::uint16_t port,
                      std::vector<SocketAddress>* addresses) {
  addresses->clear();
  if (host.empty()) {
    RecordSystemFailureText("no host name");
    return false;
  }
  SocketAddress one;
  std::uint32_t ipv4;
  if (ParseBindAddress(host, &ipv4)) {
    for (int i = 0; i < 4; ++i) one.bytes[i] = static_cast<std::uint8_t>(ipv4 >> (24 - 8 * i));
  } else if (!ParseNumericAddress(host, &one)) {
    if (!LookUpAddresses(host, addresses)) return false;
    // The lookup takes no port, so it is filled in here for every address found.
    for (SocketAddress& a : *addresses) a.port = port;
    return true;
  }
  one.port = port;
  addresses->push_back(one);
  return true;
}

std::string ReverseLookup(const std::string& address) {
  SocketAddress a;
  if (!ParseNumericAddress(address, &a)) return "";
  const std::string name = NameOfAddress(a);
  // A name that reads as an address would pass for the address itself.
  std::uint32_t numeric;
  if (name.empty() || ParseBindAddress(name, &numeric) || IsIPv6Address(name)) return "";
  return name;
}

std::vector<std::string> ForwardLookup(const std::string& name) {
  std::vector<std::string> found;
  std::vector<SocketAddress> addresses;
  // A failed lookup gives the same empty list as an empty name.
  if (name.empty() || !LookUpAddresses(name, &addresses)) return found;
  for (const SocketAddress& a : addresses) found.push_back(AddressText(a));
  return found;
}

}  // namespace haldwick
