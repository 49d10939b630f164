#include "platform/resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/listen_socket.h"
#include "platform/winsock_win.h"

namespace haldwick {

std::string ReverseLookup(const std::string& address) {
  if (!EnsureWinsock()) return "";
  sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return "";
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD: no name is an error, never the address echoed back as text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), sizeof(peer), host, sizeof(host), nullptr,
                    0, NI_NAMEREQD) != 0) {
    return "";
  }
  // A name that reads as an address would pass for the address itself.
  std::uint32_t numeric;
  if (ParseBindAddress(host, &numeric)) return "";
  return host;
}

std::vector<std::string> ForwardLookup(const std::string& name) {
  std::vector<std::string> found;
  if (name.empty() || !EnsureWinsock()) return found;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
      found.emplace_back(text);
    }
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace haldwick
