#include "platform/access_check.h"

#include <algorithm>

#include "platform/socket_address.h"
#include "platform/resolver.h"

namespace haldwick {

bool EntryAdmitsAddress(std::string_view entry, std::string_view address) {
  if (entry.empty()) return false;
  if (IsIPv6Address(std::string(address))) {
    // Peers come in their shortest form, so an entry must be written so too.
    if (entry.back() == ':') return address.starts_with(entry);
    return entry == address;
  }
  if (!IsDottedQuad(std::string(address))) return false;
  if (entry.back() == '.') return address.starts_with(entry);
  return entry == address;
}

bool EntryAdmitsHostName(std::string_view entry, std::string_view host_name) {
  if (entry.empty() || host_name.empty()) return false;
  // An entry that ends in "." (or, for IPv6, ":") follows the address rule
  // alone, so a host name never matches one, also one written with the
  // root's trailing dot.
  if (entry.back() == '.' || entry.back() == ':') return false;
  if (entry.front() == '.') {
    // ".example.com" admits a.example.com, not example.com itself.
    return host_name.size() > entry.size() && host_name.ends_with(entry);
  }
  return !IsDottedQuad(std::string(entry)) && !IsIPv6Address(std::string(entry)) &&
         entry == host_name;
}

std::string ConfirmedHostName(const std::string& address, const ReverseLookupFn& reverse,
                              const ForwardLookupFn& forward) {
  if (address == "127.0.0.1" || address == "::1") return "localhost";
  std::string name = reverse(address);
  if (name.empty()) return "";
  std::vector<std::string> back = forward(name);
  if (std::find(back.begin(), back.end(), address) == back.end()) return "";
  return name;
}

std::string ResolveHost(const std::string& address) {
  return ConfirmedHostName(address, ReverseLookup, ForwardLookup);
}

bool HostListAdmits(const std::vector<std::string>& host_list, const std::string& address,
                    const std::function<std::string(const std::string&)>& resolve,
                    std::string* host_name) {
  host_name->clear();
  for (const std::string& entry : host_list) {
    if (EntryAdmitsAddress(entry, address)) return true;
  }
  *host_name = resolve(address);
  for (const std::string& entry : host_list) {
    if (EntryAdmitsHostName(entry, *host_name)) return true;
  }
  return false;
}

}  // namespace haldwick
