// The URL rules on any text: the input's first line is the CGI URL, the
// second the proxy host, and the rest's length the proxy port. Besides what
// the sanitizers catch, an accepted URL must split back into exactly its
// bytes, and its host and port must survive JoinHostPort.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/error.h"
#include "platform/socket_address.h"
#include "retrieval/url_rules.h"

namespace {

using namespace haldwick;

// The URL, once ParseFetchTarget has accepted it, as its parts give it back.
void CheckAccepted(std::string_view url, bool use_proxy, const FetchTargetResult& r) {
  const FetchTarget& t = r.target;
  FUZZ_CHECK(t.Tls == IsHttpsUrl(url));
  const std::string_view scheme = t.Tls ? kHttpsScheme : kHttpScheme;
  FUZZ_CHECK(url.starts_with(scheme));
  FUZZ_CHECK(!t.HostPort.empty() && t.HostPort.find('/') == std::string::npos);
  if (use_proxy && !t.Tls) {
    FUZZ_CHECK(t.Resource == url);
  } else {
    FUZZ_CHECK(r.faults.empty());
    FUZZ_CHECK(t.Resource.starts_with('/'));
    FUZZ_CHECK(std::string(scheme) + t.HostPort + t.Resource == url);
  }
  if (t.Tls) FUZZ_CHECK(IsTcpPort(t.PeerPort));
  if (use_proxy) return;
  FUZZ_CHECK(IsTcpPort(t.ConnectPort));
  // A host that JoinHostPort can write unambiguously comes back from it.
  if (t.ConnectHost.find(':') == std::string::npos || IsIPv6Address(t.ConnectHost)) {
    const std::string joined = JoinHostPort(t.ConnectHost, t.ConnectPort);
    FUZZ_CHECK(SetTargetHost(joined) == t.ConnectHost);
    FUZZ_CHECK(SetTargetPort(joined) == t.ConnectPort);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  const std::string_view url = input.substr(0, first);
  std::string proxy_host;
  std::int32_t proxy_port = 8080;
  if (first != std::string_view::npos) {
    std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    proxy_host = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) proxy_port = static_cast<std::int32_t>(rest.size() - second);
  }

  for (bool use_proxy : {false, true}) {
    const FetchTargetResult r = ParseFetchTarget(url, use_proxy, proxy_host, proxy_port);
    if (r.ok) {
      CheckAccepted(url, use_proxy, r);
    } else {
      FUZZ_CHECK(!r.faults.empty());
    }
  }
  // The single rules on the raw text too, as a Host header or a proxy
  // setting may hold anything.
  for (std::string_view text : {url, std::string_view(proxy_host)}) {
    (void)SetTargetHost(text);
    try {
      FUZZ_CHECK(IsTcpPort(SetTargetPort(text, kDefaultHttpsPort)));
    } catch (const MError&) {
    }
  }
  return 0;
}
