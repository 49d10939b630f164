/*
 * Makes the system's name lookups through Winsock. Each function calls EnsureWinsock first,
 * because the lookup calls fail until Winsock has been started.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/failure_reason_win.h"
#include "platform/resolver.h"
#include "platform/socket_system.h"
#include "platform/winsock_win.h"

namespace haldwick {

bool LookUpAddresses(const std::string& name, std::vector<SocketAddress>* found) {
  if (!EnsureWinsock()) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    RecordWindowsFailure(static_cast<unsigned long>(status));  // a Winsock error code
    return false;
  }
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SocketAddress address;
    // Addresses are appended, so the result below is right only if `found` starts empty, as it
    // does in both ResolveAddresses and ForwardLookup.
    if (a->ai_addr != nullptr && FromSockaddr(a->ai_addr, &address)) found->push_back(address);
  }
  ::freeaddrinfo(list);
  // The system's list can hold only entries that FromSockaddr rejects; this gives that case a
  // recorded reason too.
  if (found->empty()) RecordWindowsFailure(WSANO_DATA);
  return !found->empty();
}

std::string NameOfAddress(const SocketAddress& address) {
  if (!EnsureWinsock()) return "";
  sockaddr_storage peer;
  const int length = ToSockaddr(address, &peer);
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD: no name is an error, never the address echoed back as text.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), nullptr, 0,
                    NI_NAMEREQD) != 0) {
    return "";
  }
  return host;
}

std::string MachineHostName() {
  // Zeroed, and with its last byte withheld from gethostname, the buffer always ends in a null.
  char name[256] = {};
  if (!EnsureWinsock() || ::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

}  // namespace haldwick
