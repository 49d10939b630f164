// The tunnel that an https:// fetch asks the proxy for: the CONNECT request
// and the test of the proxy's reply. TLS then runs through the tunnel.
//
// Pure functions, safe on any thread.
#ifndef HALDWICK_RETRIEVAL_PROXY_TUNNEL_H_
#define HALDWICK_RETRIEVAL_PROXY_TUNNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "retrieval/limits.h"

namespace haldwick {

// "CONNECT host:port HTTP/1.0", then "Host: host:port", each ended by CR LF,
// then an empty line; an IPv6 address goes in brackets ("[::1]:443").
std::string BuildConnectRequest(std::string_view host, std::int32_t port);

// The status line of `reply`: the bytes before its first CR LF (all of it
// when there is none).
std::string_view StatusLine(std::string_view reply);

// True when the proxy opened the tunnel: the reply begins with "HTTP/" and
// its bytes 10 to 12 (counting from 1) are "200", as for the response.
bool ProxyTunnelOpened(std::string_view reply);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_PROXY_TUNNEL_H_
