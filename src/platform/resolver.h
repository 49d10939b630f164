// Name lookups for the POP3 server's access check. Both block for as long
// as the system's resolver takes.
#ifndef HALDWICK_PLATFORM_RESOLVER_H_
#define HALDWICK_PLATFORM_RESOLVER_H_

#include <string>
#include <vector>

namespace haldwick {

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
