/*
 * Matches a peer against a host list, first entry by entry and then as a whole list. An entry is
 * compared as text with the peer's address and, separately, with its host name. A name taken from
 * a reverse lookup counts only when its forward lookup leads back to the address, and a list asks
 * for a name only when none of its entries admits the address. The table tests pass the lookups in
 * as lambdas that record or count their calls, so they fix how often a lookup happens as well as
 * the answer.
 */
#include "platform/access_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace haldwick {
namespace {

TEST(AccessCheckTest, EntriesAdmitAddressesAndNames) {
  struct Case {
    const char* entry;
    const char* peer;
    bool admits_address;  // peer taken as the peer address
    bool admits_name;     // peer taken as the confirmed host name
  };
  // Beginning with the prefix is not enough for an address entry: "10.0.0.5.evil.example" begins
  // with "10.0.0." and is still refused, because a host name can be chosen to look like an
  // address.
  const Case cases[] = {
      // Address prefixes admit addresses that begin with them, nothing else.
      {"10.0.0.", "10.0.0.5", true, false},
      {"10.0.0.", "110.0.0.7", false, false},
      {"10.0.0.", "10.0.0", false, false},
      {"10.0.0.", "10.0.0.5.evil.example", false, false},
      {"192.168.", "192.168.1.20", true, false},
      // A dotted address must be the peer address exactly.
      {"127.0.0.1", "127.0.0.1", true, false},
      {"127.0.0.1", "127.0.0.10", false, false},
      {"127.0.0.1", "127.0.0.1.example", false, false},
      {"10.0.0.5", "110.0.0.5", false, false},
      // Domain suffixes admit names below the domain.
      {".example.com", "a.example.com", false, true},
      {".example.com", "example.com", false, false},
      {".example.com", "evil-example.com", false, false},
      {".example.com", "a.example.com.evil", false, false},
      // Any other entry is one host name, compared exactly and by case.
      {"localhost", "localhost", false, true},
      {"MyPC", "mypc.lan", false, false},
      {"mypc", "mypc.lan", false, false},
      {"mypc.lan", "mypc.lan", false, true},
      {"lan", "mypc.lan", false, false},
      {"MyPC", "MyPC", false, true},
      // Empty entries and empty peers match nothing.
      {"", "127.0.0.1", false, false},
      {"", "localhost", false, false},
      {"localhost", "", false, false},
      {"10.0.0.", "", false, false},
      {".", "10.0.0.5", false, false},
      // IPv6 peers, in their shortest form.
      {"fd00:1:2:", "fd00:1:2:3::5", true, false},
      {"fd00:1:2:", "fd00:1:20::5", false, false},
      {"fd00::5", "fd00::5", true, false},
      {"fd00::5", "fd00::50", false, false},
      {"fd00:0:0:0:0:0:0:5", "fd00::5", false, false},  // not written shortest
      {"::1", "::1", true, false},
      {"10.0.0.", "::ffff:10.0.0.5", false, false},  // the server passes it as 10.0.0.5
      {"fd00::", "fd00::5.example", false, false},
      {"fd00:", "fd00", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntryAdmitsAddress(c.entry, c.peer), c.admits_address)
        << "entry \"" << c.entry << "\" address \"" << c.peer << "\"";
    EXPECT_EQ(EntryAdmitsHostName(c.entry, c.peer), c.admits_name)
        << "entry \"" << c.entry << "\" name \"" << c.peer << "\"";
  }
}

TEST(AccessCheckTest, OnlyForwardConfirmedNamesCount) {
  struct Case {
    const char* address;
    const char* reverse_name;
    std::vector<std::string> forward;
    const char* expected;
  };
  const Case cases[] = {
      {"10.0.0.5", "mypc.lan", {"10.0.0.5"}, "mypc.lan"},
      {"10.0.0.5", "mypc.lan", {"10.0.0.9", "10.0.0.5"}, "mypc.lan"},
      {"10.0.0.5", "mypc.lan", {"10.0.0.9"}, ""},  // a claimed name
      {"10.0.0.5", "mypc.lan", {}, ""},
      {"10.0.0.5", "", {"10.0.0.5"}, ""},  // no reverse record
      {"fd00::5", "mypc.lan", {"10.0.0.9", "fd00::5"}, "mypc.lan"},
      {"fd00::5", "mypc.lan", {"fd00::50"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> reverse_asked;
    std::vector<std::string> forward_asked;
    std::string got = ConfirmedHostName(
        c.address,
        [&](const std::string& a) {
          reverse_asked.push_back(a);
          return std::string(c.reverse_name);
        },
        [&](const std::string& name) {
          forward_asked.push_back(name);
          return c.forward;
        });
    EXPECT_EQ(got, c.expected) << c.address << " -> " << c.reverse_name;
    EXPECT_EQ(reverse_asked, std::vector<std::string>{c.address}) << c.reverse_name;
    // With no reverse name there is nothing to ask forward, so such a row checks only the result
    // and the single reverse lookup.
    if (*c.reverse_name != '\0') {
      EXPECT_EQ(forward_asked, std::vector<std::string>{c.reverse_name}) << c.reverse_name;
    }
  }
}

TEST(AccessCheckTest, LoopbackIsLocalhostWithoutLookup) {
  int lookups = 0;
  // Answers "other" so that a loopback name taken from a lookup would differ from the expected
  // "localhost".
  auto reverse = [&](const std::string&) {
    ++lookups;
    return std::string("other");
  };
  auto forward = [&](const std::string&) {
    ++lookups;
    return std::vector<std::string>{};
  };
  EXPECT_EQ(ConfirmedHostName("127.0.0.1", reverse, forward), "localhost");
  EXPECT_EQ(ConfirmedHostName("::1", reverse, forward), "localhost");
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(ResolveHost("127.0.0.1"), "localhost");
  EXPECT_EQ(ResolveHost("::1"), "localhost");
}

TEST(AccessCheckTest, HostListTriesAddressesBeforeOneLookup) {
  struct Case {
    std::vector<std::string> host_list;
    const char* address;
    const char* resolved;  // what the lookup gives
    bool admitted;
    // At most one, however many name entries there are: "x" and ".lan" are both tried against the
    // same looked-up name.
    int lookups;
    const char* host_name;
  };
  // The last row shows the order: "mypc.lan" stands first and would match by name, yet the address
  // entry behind it admits the peer with no lookup. An empty list admits nobody but still looks
  // the name up and reports it.
  const Case cases[] = {
      {{}, "127.0.0.1", "localhost", false, 1, "localhost"},
      {{""}, "10.0.0.5", "", false, 1, ""},
      {{"localhost"}, "127.0.0.1", "localhost", true, 1, "localhost"},
      {{"10.0.0."}, "10.0.0.5", "mypc.lan", true, 0, ""},
      {{"10.0.0."}, "110.0.0.7", "", false, 1, ""},
      {{"MyPC"}, "10.0.0.5", "mypc.lan", false, 1, "mypc.lan"},
      {{"x", ".lan"}, "10.0.0.5", "mypc.lan", true, 1, "mypc.lan"},
      {{"mypc.lan", "10.0.0.5"}, "10.0.0.5", "mypc.lan", true, 0, ""},
  };
  for (const Case& c : cases) {
    int lookups = 0;
    // Filled beforehand to show that the name is overwritten even when an address entry admits the
    // peer and no lookup runs; it must then come back empty.
    std::string host_name = "stale";
    bool admitted = HostListAdmits(
        c.host_list, c.address,
        [&](const std::string&) {
          ++lookups;
          return std::string(c.resolved);
        },
        &host_name);
    EXPECT_EQ(admitted, c.admitted) << c.address << " / " << c.resolved;
    EXPECT_EQ(lookups, c.lookups) << c.address << " / " << c.resolved;
    EXPECT_EQ(host_name, c.host_name) << c.address << " / " << c.resolved;
  }
}

}  // namespace
}  // namespace haldwick
