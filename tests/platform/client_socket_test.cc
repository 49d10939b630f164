// The fetcher's client socket and the lookup of the addresses it tries,
// over real loopback sockets of both families.
#include "platform/client_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/resolver.h"
#include "support/hanging_listener.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using namespace std::chrono_literals;

// Checks how a host becomes a list of addresses and how a client socket works through such a list.
// Listeners on loopback ports chosen at run time stand for addresses that answer, ports just
// closed for ones that refuse, and a listener with a full queue for one that hangs. A test opens
// the socket for one family with a stall limit, then connects, and the outcome is read from the
// accepting end, the elapsed time or the last system failure.
SocketAddress At(const std::string& text, std::uint16_t port) {
  SocketAddress a;
  EXPECT_TRUE(ParseNumericAddress(text, &a)) << text;
  a.port = port;
  return a;
}

// A port of `address` that nothing listens on (it was free a moment ago).
std::uint16_t ClosedPort(const std::string& address) {
  // Port 0 lets the system pick a free port, which comes back through the pointer; closing the
  // listener at once leaves a number that refuses connections.
  std::uint16_t port = 0;
  CloseFd(ListenTcp(address, 0, 1, &port));
  return port;
}

std::vector<std::string> Endpoints(const std::vector<SocketAddress>& addresses) {
  std::vector<std::string> texts;
  for (const SocketAddress& a : addresses) texts.push_back(EndpointText(a));
  return texts;
}

TEST(ClientSocketTest, AddressesToTryForAHost) {
  struct Case {
    const char* host;
    std::vector<std::string> addresses;  // on port 81
  };
  const Case cases[] = {
      {"127.0.0.1", {"127.0.0.1:81"}},
      {"127.1", {"127.0.0.1:81"}},  // every form inet_addr reads
      {"0x7f.0.0.2", {"127.0.0.2:81"}},
      {"::1", {"[::1]:81"}},
      {"::ffff:127.0.0.1", {"127.0.0.1:81"}},
  };
  for (const Case& c : cases) {
    std::vector<SocketAddress> found;
    ASSERT_TRUE(ResolveAddresses(c.host, 81, &found)) << c.host;
    EXPECT_EQ(Endpoints(found), c.addresses) << c.host;
  }
  // A name gives what the resolver lists, every entry on the port asked for.
  std::vector<SocketAddress> found;
  ASSERT_TRUE(ResolveAddresses("localhost", 81, &found));
  bool loopback = false;
  // Systems differ in whether localhost gives IPv4, IPv6 or both, so either loopback address is
  // enough.
  for (const std::string& e : Endpoints(found)) loopback |= e == "127.0.0.1:81" || e == "[::1]:81";
  EXPECT_TRUE(loopback) << testing::PrintToString(Endpoints(found));

  // On the first pass the vector still holds the localhost results, so the emptiness check shows
  // that a failed lookup clears it. The .invalid domain is reserved and never resolves.
  for (const char* host : {"", "no-such-host.invalid"}) {
    EXPECT_FALSE(ResolveAddresses(host, 81, &found)) << host;
    EXPECT_TRUE(found.empty()) << host;
    EXPECT_FALSE(LastSystemFailure().text.empty()) << host;
  }
}

TEST(ClientSocketTest, ConnectTriesEachAddressInTurn) {
  std::uint16_t port4 = 0, port6 = 0;
  const int listener4 = ListenTcp("127.0.0.1", 0, 4, &port4);
  const int listener6 = ListenTcp("::1", 0, 4, &port6);
  ASSERT_GE(listener4, 0);
  ASSERT_GE(listener6, 0);
  const std::uint16_t closed4 = ClosedPort("127.0.0.1");
  const std::uint16_t closed6 = ClosedPort("::1");
  struct Case {
    const char* name;
    std::vector<SocketAddress> to;
    int reached;  // the listener that takes the connection
  };
  const Case cases[] = {
      {"IPv6 first, refused", {At("::1", closed6), At("127.0.0.1", port4)}, listener4},
      {"IPv4 first, refused", {At("127.0.0.1", closed4), At("::1", port6)}, listener6},
      {"two refused of one family", {At("::1", closed6), At("::1", port6)}, listener6},
      {"the first answers", {At("127.0.0.1", port4), At("::1", closed6)}, listener4},
  };
  for (const Case& c : cases) {
    StreamSocket socket;
    // Opened for the family of the first address only, so the first two rows pass only if Connect
    // can go on to an address of the other family.
    ASSERT_TRUE(socket.Open(c.to.front().ipv6, 2s)) << c.name;
    ASSERT_TRUE(socket.Connect(c.to)) << c.name;
    // The accepted end hears what the client sends.
    ASSERT_TRUE(socket.Send("ping")) << c.name;
    // The listen queue completes the connection before it is accepted, which is why one thread can
    // connect, send and only then accept.
    TcpConnection peer(AcceptTcp(c.reached));
    char buffer[8] = {};
    EXPECT_EQ(peer.Receive(buffer, sizeof(buffer), 2000ms), 4) << c.name;
    EXPECT_EQ(std::string(buffer, 4), "ping") << c.name;
  }
  CloseFd(listener4);
  CloseFd(listener6);
}

TEST(ClientSocketTest, AFailedConnectNamesEachAddressWithItsReason) {
  const std::uint16_t closed4 = ClosedPort("127.0.0.1");
  const std::uint16_t closed6 = ClosedPort("::1");
  StreamSocket one;
  ASSERT_TRUE(one.Open(false, 2s));
  EXPECT_FALSE(one.Connect({At("127.0.0.1", closed4)}));
  // Copied before the next Connect, whose failure replaces the stored text; it then serves as the
  // expected reason below, whatever wording the system uses.
  const std::string refused = LastSystemFailure().text;  // the system's own words
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(refused.find("127.0.0.1"), std::string::npos) << refused;

  StreamSocket both;
  ASSERT_TRUE(both.Open(true, 2s));
  EXPECT_FALSE(both.Connect({At("::1", closed6), At("127.0.0.1", closed4)}));
  // With two addresses each reason gets its address in front, IPv6 in brackets and no port, joined
  // by a semicolon in the order tried.
  EXPECT_EQ(LastSystemFailure().text, "[::1]: " + refused + "; 127.0.0.1: " + refused);
}

TEST(ClientSocketTest, AnAddressThatHangsGivesWayAfterTheStallLimit) {
  HangingListener hanging;
  if (!hanging.full()) GTEST_SKIP() << "this system's listen queue does not fill";
  std::uint16_t port6 = 0;
  const int listener6 = ListenTcp("::1", 0, 4, &port6);
  ASSERT_GE(listener6, 0);
  StreamSocket socket;
  ASSERT_TRUE(socket.Open(false, 300ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(socket.Connect({At("127.0.0.1", hanging.port()), At("::1", port6)}));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound, a little under the 300 ms limit, shows that the hanging address was really
  // waited for and not refused at once.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  CloseFd(listener6);
}

TEST(ClientSocketTest, AShutdownEndsTheTriesAtOnce) {
  HangingListener hanging;
  if (!hanging.full()) GTEST_SKIP() << "this system's listen queue does not fill";
  std::uint16_t port6 = 0;
  const int listener6 = ListenTcp("::1", 0, 4, &port6);
  StreamSocket socket;
  // The stall limit is far above the 5 s bound below, so running into it cannot pass for the
  // shutdown taking effect.
  ASSERT_TRUE(socket.Open(false, 60s));
  std::thread stopper([&] {
    // The pause gives Connect time to be waiting on the hanging address when the shutdown comes.
    std::this_thread::sleep_for(200ms);
    socket.Shutdown();
  });
  const auto start = std::chrono::steady_clock::now();
  // The address that would answer is never tried once the socket is shut down.
  EXPECT_FALSE(socket.Connect({At("127.0.0.1", hanging.port()), At("::1", port6)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The thread uses the socket by reference, and destroying an unjoined std::thread ends the
  // program. The checks above are EXPECTs, so a failure still gets here.
  stopper.join();
  CloseFd(listener6);
}

// A stop that comes before the connect has begun (the fetch is still
// looking the name up, or has just made its socket) is not lost: the connect
// fails at once instead of hanging for the whole stall limit.
TEST(ClientSocketTest, AShutdownBeforeTheConnectSticks) {
  HangingListener hanging;
  if (!hanging.full()) GTEST_SKIP() << "this system's listen queue does not fill";
  for (const bool before_open : {true, false}) {
    StreamSocket socket;
    if (before_open) socket.Shutdown();
    ASSERT_TRUE(socket.Open(false, 20s)) << before_open;
    if (!before_open) socket.Shutdown();
    std::future<bool> connect = std::async(std::launch::async, [&] {
      return socket.Connect({At("127.0.0.1", hanging.port())});
    });
    ASSERT_EQ(connect.wait_for(10s), std::future_status::ready) << before_open;
    EXPECT_FALSE(connect.get()) << before_open;
    char byte;
    EXPECT_EQ(socket.Receive(&byte, 1), StreamSocket::kFailed) << before_open;
  }
}

// The client socket's send has the accepted connection's loop: the stall
// limit counts only time in which the peer takes nothing, so a slow reader
// gets the whole request and one that reads nothing ends it.
TEST(ClientSocketTest, SendStallLimitCountsOnlyTimeWithoutProgress) {
  constexpr auto kStall = 300ms;
  struct Case {
    const char* name;
    std::size_t bytes;
    bool reads;  // takes 512 KiB every 100 ms, or nothing
  };
  const Case cases[] = {
      {"a peer that never reads", 32 * 1024 * 1024, false},
      // More than the socket buffers hold, so that the send lasts seconds.
      {"a slow reader", 24 * 1024 * 1024, true},
  };
  for (const Case& c : cases) {
    std::uint16_t port = 0;
    const int listener = ListenTcp("127.0.0.1", 0, 1, &port);
    ASSERT_GE(listener, 0);
    StreamSocket socket;
    ASSERT_TRUE(socket.Open(false, kStall));
    ASSERT_TRUE(socket.Connect({At("127.0.0.1", port)})) << c.name;
    TcpConnection peer(AcceptTcp(listener));
    CloseFd(listener);
    std::future<std::size_t> reader = std::async(std::launch::async, [&] {
      std::size_t got = 0;
      if (!c.reads) return got;
      std::vector<char> buffer(64 * 1024);
      while (got < c.bytes) {
        std::this_thread::sleep_for(100ms);
        for (std::size_t round = 0; round < 512 * 1024 && got < c.bytes;) {
          const long n = peer.Receive(buffer.data(), buffer.size(), 10000ms);
          if (n <= 0) return got;
          round += static_cast<std::size_t>(n);
          got += static_cast<std::size_t>(n);
        }
      }
      return got;
    });
    const auto start = std::chrono::steady_clock::now();
    const bool sent = socket.Send(std::string(c.bytes, 'x'));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sent, c.reads) << c.name;
    EXPECT_EQ(socket.SendTimedOut(), !c.reads) << c.name;
    EXPECT_EQ(reader.get(), c.reads ? c.bytes : 0u) << c.name;
    if (c.reads) {
      EXPECT_GT(took, 3 * kStall) << "the reader was not slow enough to tell";
    } else {
      EXPECT_GE(took, kStall) << c.name;
      EXPECT_EQ(LastSystemFailure().text.empty(), false) << c.name;
    }
  }
}

}  // namespace
}  // namespace haldwick
