#include "retrieval/url_rules.h"

#include <optional>

#include "platform/decimal_number.h"
#include "platform/socket_address.h"

namespace haldwick {
namespace {

// The URL after "http://" or "https://", or false when it begins with
// neither.
bool AfterScheme(std::string_view url, std::string_view* rest) {
  for (std::string_view scheme : {kHttpScheme, kHttpsScheme}) {
    if (url.starts_with(scheme)) {
      *rest = url.substr(scheme.size());
      return true;
    }
  }
  return false;
}

// The index of the "]" of a host part that begins with "[" and holds an
// IPv6 address in brackets, followed by nothing or ":"; npos otherwise.
std::size_t ClosingBracket(std::string_view host_port) {
  if (!host_port.starts_with('[')) return std::string_view::npos;
  const std::size_t close = host_port.find(']');
  if (close == std::string_view::npos ||
      !IsIPv6Address(std::string(host_port.substr(1, close - 1))) ||
      (close + 1 < host_port.size() && host_port[close + 1] != ':')) {
    return std::string_view::npos;
  }
  return close;
}

// The index of the "/" that ends a host part of one byte or more, or npos;
// npos too for a host part that begins with "[" and is no bracketed
// address.
std::size_t EndOfHostPart(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return std::string_view::npos;
  if (rest.starts_with('[') && ClosingBracket(rest.substr(0, slash)) == std::string_view::npos) {
    return std::string_view::npos;
  }
  return slash;
}

// The ":" that leads the port of `host_port`, or npos: the first one, or
// for a bracketed address the one right after "]".
std::size_t PortColon(std::string_view host_port) {
  const std::size_t close = ClosingBracket(host_port);
  if (close == std::string_view::npos) return host_port.find(':');
  return close + 1 < host_port.size() ? close + 1 : std::string_view::npos;
}

}  // namespace

bool IsHttpsUrl(std::string_view url) { return url.starts_with(kHttpsScheme); }

std::string GetResource(std::string_view url) {
  std::string_view rest;
  if (!AfterScheme(url, &rest)) throw MError("GetResource Error1.");
  const std::size_t slash = EndOfHostPart(rest);
  if (slash == std::string_view::npos) throw MError("GetResource Error2.");
  return std::string(rest.substr(slash));
}

std::string SetParam(std::string_view url) {
  std::string_view rest;
  if (!AfterScheme(url, &rest)) throw MError("SetParam Error1.");
  const std::size_t slash = EndOfHostPart(rest);
  if (slash == std::string_view::npos) throw MError("SetParam Error2.");
  return std::string(rest.substr(0, slash));
}

std::string SetTargetHost(std::string_view host_port) {
  const std::size_t close = ClosingBracket(host_port);
  if (close != std::string_view::npos) return std::string(host_port.substr(1, close - 1));
  const std::size_t colon = host_port.find(':');
  if (colon != std::string_view::npos && colon >= 1) {
    return std::string(host_port.substr(0, colon));
  }
  return std::string(host_port);
}

namespace {
constexpr std::int64_t kMinTcpPort = 1;
constexpr std::int64_t kMaxTcpPort = 65535;
}  // namespace

bool IsTcpPort(std::int64_t port) { return port >= kMinTcpPort && port <= kMaxTcpPort; }

std::int32_t SetTargetPort(std::string_view host_port, std::int32_t default_port) {
  const std::size_t colon = PortColon(host_port);
  if (colon == std::string_view::npos) return default_port;
  const std::optional<std::int32_t> value = ParseDecimalInt32(host_port.substr(colon + 1));
  if (!value || *value < kMinTcpPort || *value > kMaxTcpPort) throw MError("SetTargetPort Error.");
  return *value;
}

std::string JoinHostPort(std::string_view host, std::int64_t port) {
  std::string joined(host);
  if (IsIPv6Address(joined)) joined = "[" + joined + "]";
  return joined + ":" + std::to_string(port);
}

std::string UrlFaultReason(std::string_view url) {
  const std::string subject = "URL " + std::string(url) + ": ";
  std::string_view rest;
  if (!AfterScheme(url, &rest)) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    std::string head(url.substr(0, kHttpsScheme.size()));
    for (char& c : head) c = lower(c);
    const bool upper_case = head.starts_with(kHttpScheme) || head.starts_with(kHttpsScheme);
    return subject + "it begins with neither http:// nor https://" +
           (upper_case ? " (write the scheme in lower case)" : "");
  }
  const std::size_t slash = rest.find('/');
  if (slash == 0 || rest.empty()) return subject + "no host after the scheme";
  if (slash == std::string_view::npos) {
    return subject + "no \"/\" after the host (the CGI's path starts with it)";
  }
  const std::string_view host_port = rest.substr(0, slash);
  if (host_port.starts_with('[') && ClosingBracket(host_port) == std::string_view::npos) {
    return subject + "the host in brackets is no IPv6 address";
  }
  const std::size_t colon = PortColon(host_port);
  if (colon == std::string_view::npos) return "";
  const std::string_view port = host_port.substr(colon + 1);
  if (port.empty()) return subject + "no port after \":\"";
  const std::optional<std::int32_t> value = ParseDecimalInt32(port);
  if (value && IsTcpPort(*value)) return "";
  // A number too large for the reader is still a number.
  const std::string_view unsigned_part =
      port.starts_with('+') || port.starts_with('-') ? port.substr(1) : port;
  const bool digits = !unsigned_part.empty() &&
                      unsigned_part.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) return subject + "the port \"" + std::string(port) + "\" is no number";
  return subject + "the port " + std::string(port) + " is no TCP port (1 to 65535)";
}

FetchTargetResult ParseFetchTarget(std::string_view url, bool use_proxy,
                                   const std::string& proxy_host, std::int32_t proxy_port) {
  FetchTargetResult result;
  FetchTarget& t = result.target;
  t.Tls = IsHttpsUrl(url);
  if (use_proxy && !t.Tls) {
    t.Resource = std::string(url);  // a proxy takes the absolute URL
  } else {
    try {
      t.Resource = GetResource(url);
    } catch (const MError& e) {
      result.faults.push_back(e.what());  // SetParam fails too and stops the fetch
    }
  }
  try {
    t.HostPort = SetParam(url);
    if (t.Tls) {
      t.PeerHost = SetTargetHost(t.HostPort);
      t.PeerPort = SetTargetPort(t.HostPort, kDefaultHttpsPort);
    }
    if (use_proxy) {
      // Taken as it is: the connect step refuses one that is no TCP port.
      // The proxy setting may be written as a URL writes its host.
      const std::size_t close = ClosingBracket(proxy_host);
      t.ConnectHost = close != std::string::npos && close + 1 == proxy_host.size()
                          ? proxy_host.substr(1, close - 1)
                          : proxy_host;
      t.ConnectPort = proxy_port;
    } else {
      t.ConnectHost = SetTargetHost(t.HostPort);
      t.ConnectPort = SetTargetPort(t.HostPort, t.Tls ? kDefaultHttpsPort : kDefaultHttpPort);
    }
  } catch (const MError& e) {
    result.faults.push_back(e.what());
    result.reason = UrlFaultReason(url);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace haldwick
