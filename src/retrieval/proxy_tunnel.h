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
// `authorization` (a whole header line, see ProxyAuthorization) goes after
// the Host line.
std::string BuildConnectRequest(std::string_view host, std::int32_t port,
                                std::string_view authorization = "");

// Basic authentication with the proxy (RFC 7617): the header line
// "Proxy-Authorization: Basic <base64 of user:password>" and its CR LF;
// empty when `user` is empty. The bytes go as they are (UTF-8 when typed).
std::string ProxyAuthorization(std::string_view user, std::string_view password);

// The line that explains a proxy's 407: the proxy's "host:port", whether a
// name and password were sent, and the settings to check.
std::string ProxyAuthReason(std::string_view proxy, bool sent);

// The line for a 401 through a proxy that was sent a name and password:
// some proxies (tinyproxy) refuse a wrong password so, and a CGI may
// refuse its code so too.
std::string ProxyOrCodeReason(std::string_view proxy, std::string_view url);

// Whether a reply's status code (bytes 10 to 12) is 407.
bool ProxyWantsAuthentication(std::string_view reply);

// The status line of `reply`: the bytes before its first CR LF (all of it
// when there is none).
std::string_view StatusLine(std::string_view reply);

// True when the proxy opened the tunnel: the reply begins with "HTTP/" and
// its bytes 10 to 12 (counting from 1) are "200", as for the response.
bool ProxyTunnelOpened(std::string_view reply);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_PROXY_TUNNEL_H_
