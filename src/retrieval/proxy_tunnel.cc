/*
 * Builds the CONNECT request and tests the reply by position: in "HTTP/1.0 200 OK" the code starts
 * at offset 9, so twelve bytes must be present.
 */
#include "retrieval/proxy_tunnel.h"

#include "retrieval/url_rules.h"

namespace haldwick {

std::string BuildConnectRequest(std::string_view host, std::int32_t port) {
  const std::string target = JoinHostPort(host, port);
  return "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
}

std::string_view StatusLine(std::string_view reply) { return reply.substr(0, reply.find("\r\n")); }

bool ProxyTunnelOpened(std::string_view reply) {
  return reply.starts_with("HTTP/") && reply.size() >= 12 && reply.substr(9, 3) == "200";
}

}  // namespace haldwick
