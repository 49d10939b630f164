// The URL rules of the fetch worker: how a CGI URL of the receive menu gives
// the request target, the Host header and the place to connect to.
//
// A URL is "http://" or "https://", a host part (a name, a dotted address or
// an IPv6 address in brackets, "[::1]", with ":" and a port when one is
// written), then the resource from the first "/" on (path and query). Both
// schemes take the host part, the port and the resource alike; only the
// default port differs (80, 443). Every comparison is byte for byte and
// case-sensitive; nothing is decoded or normalised.
// Positions count from 1.
//
// Pure functions, safe on any thread.
#ifndef HALDWICK_RETRIEVAL_URL_RULES_H_
#define HALDWICK_RETRIEVAL_URL_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace haldwick {

inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kHttpsScheme = "https://";
inline constexpr std::int32_t kDefaultHttpPort = 80;
inline constexpr std::int32_t kDefaultHttpsPort = 443;

// True when `url` begins with "https://".
bool IsHttpsUrl(std::string_view url);

// The request target without a proxy: everything from the first "/" after
// the scheme to the end. Throws MError "GetResource Error1." when `url`
// begins with neither scheme, "GetResource Error2." when no "/" follows a
// host part of one byte or more, or when a host part that begins with "["
// is not "[", an IPv6 address and "]", then nothing or ":" and the rest.
std::string GetResource(std::string_view url);

// The host part as the Host header carries it, port and brackets included
// when written: the bytes between the scheme and the first "/". Throws
// MError "SetParam Error1." when `url` begins with neither scheme,
// "SetParam Error2." when no "/" follows a host part of one byte or more,
// or when its brackets are not as GetResource asks.
std::string SetParam(std::string_view url);

// The host to connect to without a proxy: the address inside the brackets
// of a host part that begins with "[" (and holds "]"); otherwise
// `host_port` up to its first ":" when that ":" is at position 2 or later,
// else all of it.
std::string SetTargetHost(std::string_view host_port);

// The port to connect to without a proxy: `default_port` when `host_port`
// holds no ":" (after the "]" of a bracketed address), else the text after
// that first ":" read as a decimal integer (optional sign, then digits).
// Throws MError "SetTargetPort Error." when it is not one, the empty text
// included, and when it is no TCP port (1 to 65535): cut to 16 bits, :70000
// would send the code to another service of that host.
std::int32_t SetTargetPort(std::string_view host_port,
                           std::int32_t default_port = kDefaultHttpPort);

// Whether `port` is a TCP port (1 to 65535).
bool IsTcpPort(std::int64_t port);

// "host:port", with an IPv6 address in brackets ("[::1]:8080"), as a URL,
// a CONNECT line and a log line write it.
std::string JoinHostPort(std::string_view host, std::int64_t port);

// Where and what a fetch asks.
struct FetchTarget {
  std::string Resource;     // written after "GET "
  std::string HostPort;     // the Host header
  std::string ConnectHost;  // name, dotted or IPv6 address (no brackets) to connect to
  std::int32_t ConnectPort = 0;
  // For an https:// URL: TLS runs to the URL's own host and port (the
  // name checked against the certificate, the CONNECT target through a
  // proxy), which differ from ConnectHost and ConnectPort through a proxy.
  bool Tls = false;
  std::string PeerHost;  // an IPv6 address without its brackets
  std::int32_t PeerPort = 0;
};

// What is wrong with a URL that the rules above refuse, as the line logged
// before its faults: the URL, then the fault ("URL htp://host/cgi: it begins
// with neither http:// nor https://"). Empty for a URL they take.
std::string UrlFaultReason(std::string_view url);

struct FetchTargetResult {
  FetchTarget target;
  // Set with the faults: UrlFaultReason of the URL.
  std::string reason;
  // The faults in the order they are reported. A "GetResource ..." fault
  // alone does not stop the fetch (the "SetParam ..." one that always follows
  // it does).
  std::vector<const char*> faults;
  bool ok = false;  // the fetch may go on
};

// All URL rules in order, in direct mode (`use_proxy` false) or through the
// proxy `proxy_host`:`proxy_port` (a name, a dotted address, or an IPv6
// address with or without brackets; a proxy port outside 1..65535 is
// refused when connecting). Through the proxy an http:// request target is
// `url` unchanged; an https:// one is the path and query, as in direct mode,
// because the request travels inside a tunnel that the proxy cannot see
// into, and its port must be one (it goes on the CONNECT line).
FetchTargetResult ParseFetchTarget(std::string_view url, bool use_proxy,
                                   const std::string& proxy_host, std::int32_t proxy_port);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_URL_RULES_H_
