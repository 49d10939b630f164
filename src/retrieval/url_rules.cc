#include "retrieval/url_rules.h"

#include <optional>

#include "platform/decimal_number.h"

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

// The index of the "/" that ends a host part of one byte or more, or npos.
std::size_t EndOfHostPart(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  return slash == 0 ? std::string_view::npos : slash;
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
  const std::size_t colon = host_port.find(':');
  if (colon == std::string_view::npos) return default_port;
  const std::optional<std::int32_t> value = ParseDecimalInt32(host_port.substr(colon + 1));
  if (!value || *value < kMinTcpPort || *value > kMaxTcpPort) throw MError("SetTargetPort Error.");
  return *value;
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
      t.ConnectHost = proxy_host;
      t.ConnectPort = proxy_port;
    } else {
      t.ConnectHost = SetTargetHost(t.HostPort);
      t.ConnectPort = SetTargetPort(t.HostPort, t.Tls ? kDefaultHttpsPort : kDefaultHttpPort);
    }
  } catch (const MError& e) {
    result.faults.push_back(e.what());
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace haldwick
