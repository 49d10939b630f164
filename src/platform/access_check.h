// The POP3 and IMAP servers' access policy for peers that are not local-only:
// whether an entry of the host list (HOSTLIST.DAT) admits a peer.
//
// An entry admits a peer address or a host name, never both:
//   "10.0.0."        ends in "."     admits addresses that begin with it
//   "192.168.1.20"   dotted address  admits exactly that address
//   ".example.com"   begins with "." admits host names that end with it
//   "fd00:1:2:"      ends in ":"     admits IPv6 addresses that begin with it
//   "fd00::5"        IPv6 address    admits exactly that address
//   "mypc"           anything else   admits exactly that host name
// IPv6 peers are compared in their shortest text form, lower case ("::1",
// "fe80::1"); a peer that comes as an IPv4-mapped address is its IPv4
// address.
// Comparison is byte for byte (case-sensitive). An empty entry admits
// nobody, and nothing admits an empty address or host name. A host name
// takes part only when it is forward-confirmed (ConfirmedHostName), so a
// peer cannot name itself into the list with a reverse-lookup record.
#ifndef HALDWICK_PLATFORM_ACCESS_CHECK_H_
#define HALDWICK_PLATFORM_ACCESS_CHECK_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick {

bool EntryAdmitsAddress(std::string_view entry, std::string_view address);
bool EntryAdmitsHostName(std::string_view entry, std::string_view host_name);

using ReverseLookupFn = std::function<std::string(const std::string& address)>;
using ForwardLookupFn = std::function<std::vector<std::string>(const std::string& name)>;

// The host name of `address` that may take part in the check: "localhost"
// for "127.0.0.1" and "::1" without any lookup; otherwise the reverse-lookup name when
// that name resolves back to `address`; otherwise "".
std::string ConfirmedHostName(const std::string& address, const ReverseLookupFn& reverse,
                              const ForwardLookupFn& forward);

// ConfirmedHostName with the system's resolver. Blocks while it resolves.
std::string ResolveHost(const std::string& address);

// Whether `host_list` admits the peer `address`. Address entries are tried
// first; only when none admits the peer is `resolve` called (once), and its
// result is left in `host_name` (empty when no lookup was made).
bool HostListAdmits(const std::vector<std::string>& host_list, const std::string& address,
                    const std::function<std::string(const std::string&)>& resolve,
                    std::string* host_name);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_ACCESS_CHECK_H_
