// Plain loopback sockets for tests and benchmarks: a client that connects,
// a listener and its accept. The product's own sockets are in
// src/platform; these stay out of it because nothing but tests needs them.
// The descriptors they give are closed with CloseFd (platform/tcp.h) and can
// be handed to TcpConnection.
#ifndef HALDWICK_TESTS_SUPPORT_TEST_SOCKETS_H_
#define HALDWICK_TESTS_SUPPORT_TEST_SOCKETS_H_

#include <cstdint>
#include <string>

#include "platform/tcp.h"

namespace haldwick {

// Connects to address:port (a dotted IPv4 or an IPv6 address). Returns the
// descriptor, or -1. With a non-empty `source`, binds the local end to that
// address first.
int ConnectTcp(const std::string& address, std::uint16_t port, const std::string& source = "");

// Opens a listening socket on address:port (an IPv4 or IPv6 address; port 0
// picks a free one) and returns its descriptor, or -1. `bound_port`
// receives the port in use.
int ListenTcp(const std::string& address, std::uint16_t port, int backlog,
              std::uint16_t* bound_port = nullptr);

// Blocks in accept; returns the new descriptor or -1. `peer_address`, when
// given, receives the peer's address as text.
int AcceptTcp(int listen_fd, std::string* peer_address = nullptr);

}  // namespace haldwick

#endif  // HALDWICK_TESTS_SUPPORT_TEST_SOCKETS_H_
