// Address texts: what the access check compares and the log lines show.
#include "platform/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace haldwick {
namespace {

TEST(SocketAddressTest, AddressTextIsTheShortestForm) {
  struct Case {
    const char* parsed;
    const char* text;
    const char* endpoint;  // on port 8080
  };
  // The last row is no IPv4-mapped address because of the extra zero group after ffff, so it stays
  // IPv6: 10.0 and 0.5 become the groups a00 and 5.
  const Case cases[] = {
      {"10.0.0.5", "10.0.0.5", "10.0.0.5:8080"},
      {"0.0.0.0", "0.0.0.0", "0.0.0.0:8080"},
      {"255.255.255.255", "255.255.255.255", "255.255.255.255:8080"},
      {"::1", "::1", "[::1]:8080"},
      {"::", "::", "[::]:8080"},
      {"0:0:0:0:0:0:0:1", "::1", "[::1]:8080"},
      {"FE80:0000::00A1", "fe80::a1", "[fe80::a1]:8080"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1",
       "[2001:db8::1:0:0:1]:8080"},                                           // first of two runs
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1", "[2001:db8:0:1::1]:8080"},  // the longer run
      {"2001:db8:0:1:2:3:4:5", "2001:db8:0:1:2:3:4:5",
       "[2001:db8:0:1:2:3:4:5]:8080"},  // one zero stays
      {"1:0:0:0:0:0:0:0", "1::", "[1::]:8080"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:8080"},
      {"::ffff:10.0.0.5", "10.0.0.5", "10.0.0.5:8080"},  // IPv4-mapped: the IPv4 peer
      {"::ffff:0:10.0.0.5", "::ffff:0:a00:5", "[::ffff:0:a00:5]:8080"},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    ASSERT_TRUE(ParseNumericAddress(c.parsed, &a)) << c.parsed;
    // Set by hand, since the parsed text holds an address without a port; the brackets in the IPv6
    // endpoints keep the address's colons apart from the port's.
    a.port = 8080;
    EXPECT_EQ(AddressText(a), c.text) << c.parsed;
    EXPECT_EQ(EndpointText(a), c.endpoint) << c.parsed;
  }
}

TEST(SocketAddressTest, NumericAddressesAreExactlyIPv4OrIPv6) {
  struct Case {
    const char* text;
    bool parsed;
    bool ipv6;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false},
      {"::1", true, true},
      {"[::1]", false, false},
      {"127.1", false, false},
      {"010.0.0.1", false, false},
      {"1.2.3.256", false, false},
      {"", false, false},
      {"localhost", false, false},
      {"::1%lo", false, false},
      {"1::2::3", false, false},
      {"::ffff:1.2.3.4", true, true},
  };
  for (const Case& c : cases) {
    SocketAddress a;
    EXPECT_EQ(ParseNumericAddress(c.text, &a), c.parsed) << c.text;
    // The family is compared just for texts that parsed; after a refusal nothing is expected of a.
    if (c.parsed) {
      EXPECT_EQ(a.ipv6, c.ipv6) << c.text;
    }
    // A text that parses satisfies exactly one of these two checks, a refused one neither.
    EXPECT_EQ(IsDottedQuad(c.text), c.parsed && !c.ipv6) << c.text;
    EXPECT_EQ(IsIPv6Address(c.text), c.parsed && c.ipv6) << c.text;
  }
}

}  // namespace
}  // namespace haldwick
