#include "platform/resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/socket_address.h"
#include "platform/winsock_win.h"

namespace haldwick {

std::string ReverseLookup(const std::string& address) {
  if (!EnsureWinsock()) return "";
  sockaddr_storage peer;
  std::memset(&peer, 0, sizeof(peer));
  int length = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&peer);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
  if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    return "";
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD: no name is an error, never the address echoed back as text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return "";
  }
  // A name that reads as an address would pass for the address itself.
  std::uint32_t numeric;
  if (ParseBindAddress(host, &numeric) || IsIPv6Address(host)) return "";
  return host;
}

std::vector<std::string> ForwardLookup(const std::string& name) {
  std::vector<std::string> found;
  if (name.empty() || !EnsureWinsock()) return found;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const char* done = nullptr;
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      done = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      done = ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    }
    if (done != nullptr) found.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return found;
}

std::string MachineHostName() {
  char name[256] = {};
  if (!EnsureWinsock() || ::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace haldwick
