/*
 * Writes the CONNECT request and Basic credentials for a proxy, reads the status in its reply, and
 * words the reasons for a refusal. The authorization text is either a whole line with its CR LF or
 * empty, so it can be put into a request without further checks.
 */
#include "retrieval/proxy_tunnel.h"

#include <algorithm>

#include "platform/secure_memory.h"
#include "retrieval/url_rules.h"

namespace haldwick {

std::string BuildConnectRequest(std::string_view host, std::int32_t port,
                                std::string_view authorization) {
  const std::string target = JoinHostPort(host, port);
  return "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n" +
         std::string(authorization) + "\r\n";
}

std::string ProxyAuthorization(std::string_view user, std::string_view password) {
  if (user.empty()) return "";
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string line = "Proxy-Authorization: Basic ";
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Each three bytes become four digits of six bits: user "a" with password "b" gives "a:b",
      // encoded as "YTpi". Missing bytes count as zero, and their digits become "=": an empty
      // password gives "a:", encoded as "YTo=".
      bits = (bits << 8) | (k < n ? static_cast<unsigned char>(plain[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      line += k <= n ? kDigits[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  WipeBytes(plain.data(), plain.size());
  return line + "\r\n";
}

std::string ProxyAuthReason(std::string_view proxy, bool sent) {
  const std::string where = "Proxy " + std::string(proxy);
  if (!sent) {
    return where +
           " asks for a user name and password (407): set ProxyUser and ProxyPass in [Proxy] "
           "of Haldwick.INI or in Preferences";
  }
  return where +
         " did not accept the user name and password (407): check ProxyUser and ProxyPass in "
         "[Proxy] of Haldwick.INI or in Preferences";
}

std::string ProxyOrCodeReason(std::string_view proxy, std::string_view url) {
  return "HTTP 401 from " + std::string(url) + " through proxy " + std::string(proxy) +
         ": the proxy did not accept the user name and password, or the CGI the code; check "
         "ProxyUser and ProxyPass in [Proxy], and Code";
}

bool ProxyWantsAuthentication(std::string_view reply) {
  // In "HTTP/1.0 407" the code fills positions 9 to 11, so 12 bytes are the least that hold it.
  // The size test comes first because substr throws when it starts past the end.
  return reply.size() >= 12 && reply.substr(9, 3) == "407";
}

// Without a CR LF, find returns npos and the whole reply is the line.
std::string_view StatusLine(std::string_view reply) { return reply.substr(0, reply.find("\r\n")); }

bool ProxyTunnelOpened(std::string_view reply) {
  return reply.starts_with("HTTP/") && reply.size() >= 12 && reply.substr(9, 3) == "200";
}

}  // namespace haldwick
