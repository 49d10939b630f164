// Name lookups: the addresses the fetch worker connects to, and those of
// the POP3 server's access check. All block for as long as the system's
// resolver takes; all are safe on any thread.
#ifndef HALDWICK_PLATFORM_RESOLVER_H_
#define HALDWICK_PLATFORM_RESOLVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket_address.h"

namespace haldwick {

// The addresses to try, in order, for `host` on `port`. A host that reads
// as an IPv4 address in any form inet_addr reads ("10.0.0.5", "127.1") or
// as an IPv6 address without brackets ("::1") is that one address; any
// other is a name, and gives every IPv6 and IPv4 address that the system's
// resolver (getaddrinfo) lists for it, in the resolver's order. False, with
// the resolver's reason recorded, when it lists none or `host` is empty.
bool ResolveAddresses(const std::string& host, std::uint16_t port,
                      std::vector<SocketAddress>* addresses);

// The name that a reverse lookup gives for an IPv4 or IPv6 address text, or
// "" when there is none (a numeric answer counts as none).
std::string ReverseLookup(const std::string& address);

// Every IPv4 and IPv6 address that `name` resolves to, as text (IPv6 in
// its shortest form); empty when none.
std::vector<std::string> ForwardLookup(const std::string& name);

// This machine's host name (gethostname), or "" when it has none.
std::string MachineHostName();

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_RESOLVER_H_
