/*
 * Both calls accept through AcceptWithPeer and then only reshape the peer's address, as a number
 * with its port or as text. A failed accept leaves the caller's output untouched.
 */
#include "platform/listen_socket.h"

#include "platform/socket_system.h"

namespace haldwick {

int AcceptOn(int fd, SocketAddress4* peer) noexcept {
  SocketAddress from;
  const int connected = AcceptWithPeer(fd, &from);
  if (connected >= 0 && peer != nullptr) {
    peer->address = static_cast<std::uint32_t>(from.bytes[0]) << 24 | from.bytes[1] << 16 |
                    from.bytes[2] << 8 | from.bytes[3];
    peer->port = from.port;
  }
  return connected;
}

int AcceptAnyOn(int fd, std::string* peer_address) noexcept {
  SocketAddress from;
  const int connected = AcceptWithPeer(fd, &from);
  if (connected < 0 || peer_address == nullptr) return connected;
  try {
    *peer_address = AddressText(from);
  } catch (...) {
    peer_address->clear();  // without memory for the text, the access check refuses the peer
  }
  return connected;
}

}  // namespace haldwick
