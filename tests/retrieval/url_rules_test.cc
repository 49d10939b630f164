/*
 * Checks how a fetch URL, a proxy switch and a proxy address become either a target to connect to
 * or an ordered list of fault texts. The tests are tables whose rows go through ParseFetchTarget:
 * direct connections first, then plain http through a proxy, then https both ways. One test calls
 * the single rules directly, where a refusal arrives as an MError instead of a list entry. The
 * last table checks the readable reason that goes with a refusal. The tests share only the
 * stateless helper Texts, so they can run in any order.
 */
#include "retrieval/url_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace haldwick {
namespace {

// Copies the fault pointers into strings so that EXPECT_EQ compares characters; comparing the
// const char* values would compare addresses. Order and count are kept, so a swapped, missing or
// repeated fault fails the row.
std::vector<std::string> Texts(const std::vector<const char*>& faults) {
  return std::vector<std::string>(faults.begin(), faults.end());
}

// The proxy name and port are passed here too, with the switch off. A rule that used them anyway
// would show up as proxy.example or 3128 in the connect fields.
TEST(UrlRulesTest, DirectModeTakesTheUrlApart) {
  struct Case {
    const char* url;
    // An empty list means the URL must be accepted. With faults listed, the loop never reads the
    // columns below, so such rows just fill them with "" and 0.
    std::vector<std::string> faults;
    const char* resource;
    // The host and port as the URL spells them: "h:+81" keeps its plus sign here while the port
    // column holds the number 81.
    const char* host_port;
    const char* connect_host;
    std::int32_t port;
  };
  const Case cases[] = {
      {"http://mail.example/cgi-bin/feed.cgi",
       {},
       "/cgi-bin/feed.cgi",
       "mail.example",
       "mail.example",
       80},
      {"http://mail.example:8080/feed?user=a&x=1",
       {},
       "/feed?user=a&x=1",
       "mail.example:8080",
       "mail.example",
       8080},
      {"http://10.0.0.5:81/", {}, "/", "10.0.0.5:81", "10.0.0.5", 81},
      {"http://h/a/b:c/d", {}, "/a/b:c/d", "h", "h", 80},
      {"http://h:+81/x", {}, "/x", "h:+81", "h", 81},
      {"http://h:-1/x", {"SetTargetPort Error."}, "", "", "", 0},  // no TCP port
      {"http://h:0/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:70000/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:65535/x", {}, "/x", "h:65535", "h", 65535},
      {"http://h:+8080/x", {}, "/x", "h:+8080", "h", 8080},
      {"http://:8080/x", {}, "/x", ":8080", ":8080", 8080},  // ':' first: the whole part is the
                                                             // host
      {"http://h:1:2/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:8o/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h: 80/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:+-8/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h:99999999999/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://mail.example", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http:///feed", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"HTTP://mail.example/feed", {"GetResource Error1.", "SetParam Error1."}, "", "", "", 0},
      {"HTTPS://mail.example/feed", {"GetResource Error1.", "SetParam Error1."}, "", "", "", 0},
      {"https:/mail.example/feed", {"GetResource Error1.", "SetParam Error1."}, "", "", "", 0},
      {" http://mail.example/feed", {"GetResource Error1.", "SetParam Error1."}, "", "", "", 0},
      {"", {"GetResource Error1.", "SetParam Error1."}, "", "", "", 0},
      // An IPv6 address in brackets: the Host header keeps them, the connect
      // goes to the address alone.
      {"http://[::1]:8080/path", {}, "/path", "[::1]:8080", "::1", 8080},
      {"http://[::1]/feed", {}, "/feed", "[::1]", "::1", 80},
      {"http://[2001:db8::5]:81/a?b=[1]", {}, "/a?b=[1]", "[2001:db8::5]:81", "2001:db8::5", 81},
      {"http://[::ffff:10.0.0.5]:82/x", {}, "/x", "[::ffff:10.0.0.5]:82", "::ffff:10.0.0.5", 82},
      {"http://[::1]:/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://[::1]:80x/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://[::1]:70000/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://[::1]:8080:1/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://[::1/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[::1]x/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[::1]]/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[]/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[]:80/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[mail.example]/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[10.0.0.5]/x", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      {"http://[::1]", {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0},
      // Without brackets the first ":" still ends the host.
      {"http://::1/x", {"SetTargetPort Error."}, "", "", "", 0},
      {"http://h]:81/x", {}, "/x", "h]:81", "h]", 81},
  };
  for (const Case& c : cases) {
    FetchTargetResult r = ParseFetchTarget(c.url, false, "proxy.example", 3128);
    // The checks on faults and ok are EXPECTs, so one bad row does not hide the rows after it; the
    // URL in the message tells which row failed.
    EXPECT_EQ(Texts(r.faults), c.faults) << c.url;
    // Ties the two results together: ok must be true exactly when no fault was recorded.
    EXPECT_EQ(r.ok, c.faults.empty()) << c.url;
    // A refused URL has no target worth checking, and its row holds only fillers.
    if (!r.ok) continue;
    EXPECT_EQ(r.target.Resource, c.resource) << c.url;
    EXPECT_EQ(r.target.HostPort, c.host_port) << c.url;
    EXPECT_EQ(r.target.ConnectHost, c.connect_host) << c.url;
    EXPECT_EQ(r.target.ConnectPort, c.port) << c.url;
  }
}

// Plain http through a proxy does not split off the path, so a refusal carries the SetParam fault
// alone, where direct mode lists a GetResource fault before it.
TEST(UrlRulesTest, ProxyModeSendsTheWholeUrlAndConnectsToTheProxy) {
  // No columns for the resource or the connect address: the loop expects the URL itself and the
  // proxy's name and port for every accepted row.
  struct Case {
    const char* url;
    std::vector<std::string> faults;
    const char* host_port;
  };
  const Case cases[] = {
      {"http://mail.example/feed?a=1", {}, "mail.example"},
      {"http://mail.example:8080/feed", {}, "mail.example:8080"},
      {"http://mail.example:bad/feed", {}, "mail.example:bad"},  // the proxy judges the port
      {"http://mail.example:/feed", {}, "mail.example:"},
      {"http://mail.example", {"SetParam Error2."}, ""},
      {"HTTP://mail.example/feed", {"SetParam Error1."}, ""},
      {"ftp://mail.example/feed", {"SetParam Error1."}, ""},
      {"http://[::1]:8080/feed", {}, "[::1]:8080"},
      {"http://[::1]:bad/feed", {}, "[::1]:bad"},
      {"http://[::1/feed", {"SetParam Error2."}, ""},
      {"http://[::1]x/feed", {"SetParam Error2."}, ""},
  };
  for (const Case& c : cases) {
    FetchTargetResult r = ParseFetchTarget(c.url, true, "proxy.example", 3128);
    EXPECT_EQ(Texts(r.faults), c.faults) << c.url;
    EXPECT_EQ(r.ok, c.faults.empty()) << c.url;
    if (!r.ok) continue;
    EXPECT_EQ(r.target.Resource, c.url) << c.url;
    EXPECT_EQ(r.target.HostPort, c.host_port) << c.url;
    EXPECT_EQ(r.target.ConnectHost, "proxy.example") << c.url;
    EXPECT_EQ(r.target.ConnectPort, 3128) << c.url;
  }
  // A proxy port is taken whole, never cut to 16 bits: the connect step
  // refuses one that is no TCP port.
  for (int port : {0, -5, 65536, 70000}) {
    // Cut to 16 unsigned bits, 70000 would turn into 4464, 65536 into 0 and -5 into 65531, so
    // comparing with the full int catches a narrowing.
    FetchTargetResult odd = ParseFetchTarget("http://h/x", true, "proxy.example", port);
    // ASSERT leaves the whole test at once, since the target of a refused URL would say nothing
    // about the port.
    ASSERT_TRUE(odd.ok) << port;
    EXPECT_EQ(odd.target.ConnectPort, port);
  }
  // The proxy may be written as a URL writes an IPv6 host, or without the
  // brackets; anything else is looked up as it is.
  const std::pair<const char*, const char*> proxies[] = {
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"[::1]:3128", "[::1]:3128"},
      {"[proxy.example]", "[proxy.example]"},
      {"10.0.0.9", "10.0.0.9"},
  };
  for (const auto& [proxy, connect_host] : proxies) {
    FetchTargetResult r = ParseFetchTarget("http://[::1]:81/x", true, proxy, 3128);
    ASSERT_TRUE(r.ok) << proxy;
    // Brackets come off only when they enclose the entire text and hold an IPv6 address.
    // "[::1]:3128" has a tail and "[proxy.example]" holds a name, so both stay unchanged.
    EXPECT_EQ(r.target.ConnectHost, connect_host) << proxy;
    // The brackets and port 81 in the URL must survive whatever is done to the proxy's own
    // brackets.
    EXPECT_EQ(r.target.Resource, "http://[::1]:81/x") << proxy;
  }
  FetchTargetResult edge = ParseFetchTarget("http://h/x", true, "proxy.example", 65535);
  ASSERT_TRUE(edge.ok);
  EXPECT_EQ(edge.target.ConnectPort, 65535);
}

// An https URL is split into host and path even when a proxy is used, so its port is checked in
// both modes, unlike that of a plain http URL.
TEST(UrlRulesTest, HttpsUrlsFollowTheSameRulesWithPort443) {
  struct Case {
    const char* url;
    bool use_proxy;
    std::vector<std::string> faults;
    const char* resource;
    const char* host_port;
    // The connect pair is where the TCP connection goes, the peer pair is the server named in the
    // URL. Direct rows have them equal; through the proxy they part, as in proxy.example:3128
    // against mail.example:443.
    const char* connect_host;
    std::int32_t connect_port;
    const char* peer_host;
    std::int32_t peer_port;
  };
  const Case cases[] = {
      {"https://mail.example/cgi-bin/feed.cgi?u=a",
       false,
       {},
       "/cgi-bin/feed.cgi?u=a",
       "mail.example",
       "mail.example",
       443,
       "mail.example",
       443},
      {"https://127.0.0.1:8443/f",
       false,
       {},
       "/f",
       "127.0.0.1:8443",
       "127.0.0.1",
       8443,
       "127.0.0.1",
       8443},
      {"https://h:+444/x", false, {}, "/x", "h:+444", "h", 444, "h", 444},
      // Through the proxy the request carries the path, the tunnel the port.
      {"https://mail.example/feed?a=1",
       true,
       {},
       "/feed?a=1",
       "mail.example",
       "proxy.example",
       3128,
       "mail.example",
       443},
      {"https://mail.example:8443/feed",
       true,
       {},
       "/feed",
       "mail.example:8443",
       "proxy.example",
       3128,
       "mail.example",
       8443},
      {"https://mail.example:bad/feed", true, {"SetTargetPort Error."}, "", "", "", 0, "", 0},
      {"https://h:/x", false, {"SetTargetPort Error."}, "", "", "", 0, "", 0},
      {"https://h:70000/x", false, {"SetTargetPort Error."}, "", "", "", 0, "", 0},
      {"https://mail.example",
       false,
       {"GetResource Error2.", "SetParam Error2."},
       "",
       "",
       "",
       0,
       "",
       0},
      {"https://mail.example",
       true,
       {"GetResource Error2.", "SetParam Error2."},
       "",
       "",
       "",
       0,
       "",
       0},
      {"https:///feed", false, {"GetResource Error2.", "SetParam Error2."}, "", "", "", 0, "", 0},
      // TLS checks the certificate against the address without brackets.
      {"https://[::1]:8443/f", false, {}, "/f", "[::1]:8443", "::1", 8443, "::1", 8443},
      {"https://[::1]/f", true, {}, "/f", "[::1]", "proxy.example", 3128, "::1", 443},
      {"https://[::1]:x/f", true, {"SetTargetPort Error."}, "", "", "", 0, "", 0},
      {"Https://h/x", true, {"SetParam Error1."}, "", "", "", 0, "", 0},
  };
  for (const Case& c : cases) {
    FetchTargetResult r = ParseFetchTarget(c.url, c.use_proxy, "proxy.example", 3128);
    EXPECT_EQ(Texts(r.faults), c.faults) << c.url << " proxy " << c.use_proxy;
    EXPECT_EQ(r.ok, c.faults.empty()) << c.url;
    if (!r.ok) continue;
    EXPECT_TRUE(r.target.Tls) << c.url;
    EXPECT_EQ(r.target.Resource, c.resource) << c.url;
    EXPECT_EQ(r.target.HostPort, c.host_port) << c.url;
    EXPECT_EQ(r.target.ConnectHost, c.connect_host) << c.url;
    EXPECT_EQ(r.target.ConnectPort, c.connect_port) << c.url;
    EXPECT_EQ(r.target.PeerHost, c.peer_host) << c.url;
    EXPECT_EQ(r.target.PeerPort, c.peer_port) << c.url;
  }
  // The counterpart of the loop's Tls check: an http URL must leave the flag false, both directly
  // and through a proxy.
  EXPECT_FALSE(ParseFetchTarget("http://h/x", false, "", 0).target.Tls);
  EXPECT_FALSE(ParseFetchTarget("http://h/x", true, "p", 1).target.Tls);
}

TEST(UrlRulesTest, EachRuleThrowsItsOwnText) {
  struct Case {
    const char* url;
    // A null pointer means that the rule must return normally; otherwise this is the exact text it
    // must throw.
    const char* resource_fault;
    const char* param_fault;
  };
  const Case cases[] = {
      {"http://h/x", nullptr, nullptr},
      {"https://h/x", nullptr, nullptr},
      {"http://h", "GetResource Error2.", "SetParam Error2."},
      {"Http://h/x", "GetResource Error1.", "SetParam Error1."},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(GetResource(c.url), "/x") << c.url;
      EXPECT_EQ(c.resource_fault, nullptr) << c.url;
    } catch (const MError& e) {
      // Catches a throw on a URL that should pass and prints its text, before the comparison below
      // needs a real expected string.
      ASSERT_NE(c.resource_fault, nullptr) << c.url << ": " << e.what();
      EXPECT_STREQ(e.what(), c.resource_fault) << c.url;
    }
    // A try block of its own, so that a throw from GetResource does not skip the SetParam check
    // for the same URL.
    try {
      EXPECT_EQ(SetParam(c.url), "h") << c.url;
      EXPECT_EQ(c.param_fault, nullptr) << c.url;
    } catch (const MError& e) {
      ASSERT_NE(c.param_fault, nullptr) << c.url << ": " << e.what();
      EXPECT_STREQ(e.what(), c.param_fault) << c.url;
    }
  }
  // These rules take the host part already cut from the URL, not the URL itself.
  EXPECT_EQ(SetTargetHost("h:1"), "h");
  EXPECT_EQ(SetTargetHost("h"), "h");
  EXPECT_EQ(SetTargetPort("h"), 80);
  EXPECT_EQ(SetTargetPort("h:1"), 1);
  // The second argument is the port used when the text names none, and 80 stands in when it is
  // left out. A written port wins: "h:80" with 443 gives 80.
  EXPECT_EQ(SetTargetPort("h", 443), 443);
  EXPECT_EQ(SetTargetPort("h:80", 443), 80);
  EXPECT_EQ(SetTargetHost("[::1]:1"), "::1");
  EXPECT_EQ(SetTargetHost("[::1]"), "::1");
  EXPECT_EQ(SetTargetPort("[::1]", 443), 443);
  EXPECT_EQ(SetTargetPort("[::1]:1"), 1);
  // An address that contains colons gets brackets, so that the port's colon can be told apart;
  // IPv4 addresses and names are joined as they are.
  EXPECT_EQ(JoinHostPort("::1", 443), "[::1]:443");
  EXPECT_EQ(JoinHostPort("10.0.0.5", 80), "10.0.0.5:80");
  EXPECT_EQ(JoinHostPort("mail.example", 8080), "mail.example:8080");
  EXPECT_THROW(SetTargetPort("h:65536"), MError);
  // 2147483648 is one more than a signed 32-bit integer holds, so it must end in an MError and not
  // wrap to a negative port.
  EXPECT_THROW(SetTargetPort("h:2147483648"), MError);
  // EXPECT_THROW checks only the exception's type. This block checks the text as well, and
  // ADD_FAILURE reports a call that returns without throwing.
  try {
    SetTargetPort("h:");
    ADD_FAILURE() << "an empty port passed";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "SetTargetPort Error.");
  }
}

// The reason logged before a refused URL's faults names the URL and what
// is wrong with it, for every way the rules refuse one; a URL that the
// rules take has none, through a proxy too.
TEST(UrlRulesTest, RefusedUrlsGetTheirReason) {
  struct Case {
    std::string url;
    bool use_proxy;
    std::vector<std::string> faults;
    std::string reason_after_url;  // after "URL <url>: "; empty: no reason
  };
  // A refusal has one reason even when it lists two faults. Ports are quoted as written, so
  // 99999999999 appears with all its digits though it fits no 32-bit integer. Upper-case HTTPS
  // gets an extra hint that "htp" does not.
  const Case cases[] = {
      {"htp://h/x", false, {"GetResource Error1.", "SetParam Error1."},
       "it begins with neither http:// nor https://"},
      {"h/x", false, {"GetResource Error1.", "SetParam Error1."},
       "it begins with neither http:// nor https://"},
      {"HTTPS://h/x", false, {"GetResource Error1.", "SetParam Error1."},
       "it begins with neither http:// nor https:// (write the scheme in lower case)"},
      {"htp://h/x", true, {"SetParam Error1."}, "it begins with neither http:// nor https://"},
      {"http://", false, {"GetResource Error2.", "SetParam Error2."}, "no host after the scheme"},
      {"http:///x", false, {"GetResource Error2.", "SetParam Error2."},
       "no host after the scheme"},
      {"https:///x", true, {"GetResource Error2.", "SetParam Error2."},
       "no host after the scheme"},
      {"http://h", false, {"GetResource Error2.", "SetParam Error2."},
       "no \"/\" after the host (the CGI's path starts with it)"},
      {"http://[zz]/x", false, {"GetResource Error2.", "SetParam Error2."},
       "the host in brackets is no IPv6 address"},
      {"http://h:70000/x", false, {"SetTargetPort Error."},
       "the port 70000 is no TCP port (1 to 65535)"},
      {"https://h:70000/x", true, {"SetTargetPort Error."},
       "the port 70000 is no TCP port (1 to 65535)"},
      {"http://h:0/x", false, {"SetTargetPort Error."}, "the port 0 is no TCP port (1 to 65535)"},
      {"http://h:99999999999/x", false, {"SetTargetPort Error."},
       "the port 99999999999 is no TCP port (1 to 65535)"},
      {"http://[::1]:65536/x", false, {"SetTargetPort Error."},
       "the port 65536 is no TCP port (1 to 65535)"},
      {"http://h:80x/x", false, {"SetTargetPort Error."}, "the port \"80x\" is no number"},
      {"http://h:/x", false, {"SetTargetPort Error."}, "no port after \":\""},
      {"http://h:65535/x", false, {}, ""},
      {"https://[::1]/x", false, {}, ""},
      {"http://h:70000/x", true, {}, ""},  // the proxy gets the URL as it is
  };
  for (const Case& c : cases) {
    const FetchTargetResult result = ParseFetchTarget(c.url, c.use_proxy, "proxy", 3128);
    EXPECT_EQ(Texts(result.faults), c.faults) << c.url;
    EXPECT_EQ(result.ok, c.faults.empty()) << c.url;
    const std::string reason =
        c.reason_after_url.empty() ? "" : "URL " + c.url + ": " + c.reason_after_url;
    // Runs for accepted URLs too, with no early continue, because their reason has to be empty.
    EXPECT_EQ(result.reason, reason) << c.url;
  }
}

}  // namespace
}  // namespace haldwick
