// TcpConnection over real loopback sockets.
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.h"

namespace haldwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two connected ends on 127.0.0.1.
struct Pair {
  std::unique_ptr<TcpConnection> ours, peer;
};

Pair Connect() {
  std::uint16_t port = 0;
  int listener = ListenTcp("127.0.0.1", 0, 1, &port);
  EXPECT_GE(listener, 0);
  int ours = ConnectTcp("127.0.0.1", port);
  int peer = AcceptTcp(listener);
  CloseFd(listener);
  EXPECT_GE(ours, 0);
  EXPECT_GE(peer, 0);
  return {std::make_unique<TcpConnection>(ours), std::make_unique<TcpConnection>(peer)};
}

TEST(TcpConnectionTest, ReceiveReportsDataCloseOrTimeout) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> peer_does;
    std::chrono::milliseconds timeout;
    long result;
    std::string data;
  };
  const Case cases[] = {
      {"data, waiting for ever", [](Pair& p) { p.peer->SendAll("abc"); }, -1ms, 3, "abc"},
      {"data, within the timeout", [](Pair& p) { p.peer->SendAll("ab"); }, 5000ms, 2, "ab"},
      {"peer closed", [](Pair& p) { p.peer.reset(); }, -1ms, Connection::kClosed, ""},
      {"peer closed, with a timeout", [](Pair& p) { p.peer.reset(); }, 5000ms, Connection::kClosed,
       ""},
      {"nothing within 50 ms", [](Pair&) {}, 50ms, Connection::kTimedOut, ""},
      {"nothing, no wait", [](Pair&) {}, 0ms, Connection::kTimedOut, ""},
  };
  for (const Case& c : cases) {
    Pair p = Connect();
    c.peer_does(p);
    char buffer[16] = {};
    auto start = Clock::now();
    std::future<long> call = std::async(
        std::launch::async, [&] { return p.ours->Receive(buffer, sizeof(buffer), c.timeout); });
    // A Receive that ignores its timeout is freed by closing the peer.
    bool returned = call.wait_for(10s) == std::future_status::ready;
    if (!returned) p.peer.reset();
    long got = call.get();
    auto waited = Clock::now() - start;
    EXPECT_TRUE(returned) << c.name;
    EXPECT_EQ(got, c.result) << c.name;
    if (got > 0) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.data) << c.name;
    }
    if (c.result == Connection::kTimedOut) {
      EXPECT_GE(waited, c.timeout) << c.name;
    }
  }
}

TEST(TcpConnectionTest, EachReceiveWaitsItsOwnTimeoutOnOneConnection) {
  // The connection keeps the socket's timeout between calls; a call with
  // another timeout, or none, must not wait the one before.
  Pair p = Connect();
  char buffer[16];
  struct Step {
    const char* name;
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds peer_sends_after;  // negative: the peer sends nothing
    long result;
  };
  const Step steps[] = {
      {"short wait, nothing", 50ms, -1ms, Connection::kTimedOut},
      {"same wait again", 50ms, -1ms, Connection::kTimedOut},
      {"no limit, data after longer than the last wait", -1ms, 300ms, 1},
      {"no wait, nothing", 0ms, -1ms, Connection::kTimedOut},
      {"long wait, data after longer than the short waits", 5000ms, 300ms, 1},
      {"shorter wait, nothing", 80ms, -1ms, Connection::kTimedOut},
  };
  for (const Step& step : steps) {
    std::future<void> peer;
    if (step.peer_sends_after.count() >= 0) {
      peer = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(step.peer_sends_after);
        p.peer->SendAll("x");
      });
    }
    const auto start = Clock::now();
    EXPECT_EQ(p.ours->Receive(buffer, sizeof(buffer), step.timeout), step.result) << step.name;
    const auto waited = Clock::now() - start;
    if (step.result == Connection::kTimedOut) {
      EXPECT_GE(waited, step.timeout) << step.name;
      EXPECT_LT(waited, step.timeout + 2s) << step.name;
    }
    if (peer.valid()) peer.get();
  }
}

TEST(TcpConnectionTest, SendToClosedPeerFailsWithoutKillingTheProcess) {
  // The first sends may still be taken; once the peer's reset is back, a
  // send fails, and would raise SIGPIPE (ending this test binary) unless
  // suppressed.
  constexpr int kMaxAttempts = 200;
  Pair p = Connect();
  p.peer.reset();
  const std::string chunk(64 * 1024, 'x');
  int attempts = 0;
  bool sent = true;
  while (sent && attempts < kMaxAttempts) {
    ++attempts;
    sent = p.ours->SendAll(chunk);
  }
  EXPECT_FALSE(sent) << "still sending after " << attempts << " chunks";
}

TEST(TcpConnectionTest, ShutdownFromAnotherThreadWakesABlockedCall) {
  constexpr auto kBound = 5s;                      // far shorter than the call's own wait
  const std::string flood(32 * 1024 * 1024, 'x');  // more than the socket buffers hold
  struct Case {
    const char* name;
    std::function<long(TcpConnection&)> call;
    long result;
  };
  const Case cases[] = {
      {"Receive waiting for ever",
       [](TcpConnection& c) {
         char b[8];
         return c.Receive(b, sizeof(b), -1ms);
       },
       Connection::kFailed},
      {"Receive with a long timeout",
       [](TcpConnection& c) {
         char b[8];
         return c.Receive(b, sizeof(b), 60000ms);
       },
       Connection::kFailed},
      {"SendAll to a peer that does not read",
       [&flood](TcpConnection& c) { return c.SendAll(flood) ? 1L : 0L; }, 0},
      {"SendAll with a long send timeout",
       [&flood](TcpConnection& c) {
         c.SetSendTimeout(60000ms);
         return c.SendAll(flood) ? 1L : 0L;
       },
       0},
  };
  for (const Case& c : cases) {
    Pair p = Connect();
    std::future<long> call = std::async(std::launch::async, [&] { return c.call(*p.ours); });
    std::this_thread::sleep_for(50ms);  // let it block
    auto start = Clock::now();
    p.ours->Shutdown();
    bool woke = call.wait_for(kBound) == std::future_status::ready;
    if (!woke) p.peer.reset();  // free the thread so the test can end
    long got = call.get();
    EXPECT_TRUE(woke) << c.name;
    EXPECT_LT(Clock::now() - start, kBound) << c.name;
    EXPECT_EQ(got, c.result) << c.name;
    // Every later call fails at once too.
    char b[8];
    EXPECT_EQ(p.ours->Receive(b, sizeof(b), -1ms), Connection::kFailed) << c.name;
    EXPECT_FALSE(p.ours->SendAll("x")) << c.name;
  }
}

TEST(TcpConnectionTest, SendTimeoutCountsOnlyTimeWithoutProgress) {
  constexpr auto kTimeout = 300ms;
  const std::string flood(32 * 1024 * 1024, 'x');  // more than the socket buffers hold
  {
    // A peer that never reads: the send fails once nothing moved for the
    // timeout, and says so.
    Pair p = Connect();
    p.ours->SetSendTimeout(kTimeout);
    auto start = Clock::now();
    std::future<bool> sent = std::async(std::launch::async, [&] { return p.ours->SendAll(flood); });
    bool ended = sent.wait_for(10s) == std::future_status::ready;
    if (!ended) p.ours->Shutdown();  // free the thread so the test can end
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sent.get());
    EXPECT_GE(Clock::now() - start, kTimeout);
    EXPECT_TRUE(p.ours->SendTimedOut());
    // A send that the peer's close fails is no time-out.
    p.peer.reset();
    bool later = true;
    for (int i = 0; i < 200 && later; ++i) later = p.ours->SendAll(std::string(64 * 1024, 'y'));
    EXPECT_FALSE(later);
    EXPECT_FALSE(p.ours->SendTimedOut());
  }
  {
    // A slow reader that keeps taking bytes gets all of them, although the
    // whole send lasts many times the timeout.
    // Every 100 ms the reader takes 512 KiB, so a reply of 6 MiB takes more
    // than a second.
    const std::string reply(6 * 1024 * 1024, 'z');
    Pair p = Connect();
    p.ours->SetSendTimeout(kTimeout);
    std::future<std::size_t> reader = std::async(std::launch::async, [&] {
      std::size_t got = 0;
      std::vector<char> buffer(64 * 1024);
      while (got < reply.size()) {
        std::this_thread::sleep_for(100ms);
        for (std::size_t round = 0; round < 512 * 1024 && got < reply.size();) {
          long n = p.peer->Receive(buffer.data(), buffer.size(), 10000ms);
          if (n <= 0) return got;
          round += static_cast<std::size_t>(n);
          got += static_cast<std::size_t>(n);
        }
      }
      return got;
    });
    auto start = Clock::now();
    EXPECT_TRUE(p.ours->SendAll(reply));
    EXPECT_FALSE(p.ours->SendTimedOut());
    EXPECT_EQ(reader.get(), reply.size());
    EXPECT_GT(Clock::now() - start, 3 * kTimeout) << "the reader was not slow enough to tell";
  }
}

}  // namespace
}  // namespace haldwick
