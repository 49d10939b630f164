// Name lookups for the POP3 server's access check. Both block for as long
// as the system's resolver takes.
#ifndef HALDWICK_PLATFORM_RESOLVER_H_
#define HALDWICK_PLATFORM_RESOLVER_H_

#include <string>
#include <vector>

namespace haldwick {

// The name that a reverse lookup gives for a dotted IPv4 address, or "" when
// there is none (a numeric answer counts as none).
std::string ReverseLookup(const std::string& address);

// Every IPv4 address, dotted, that `name` resolves to; empty when none.
std::vector<std::string> ForwardLookup(const std::string& name);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_RESOLVER_H_
