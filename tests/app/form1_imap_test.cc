// TForm1's control of the IMAP server: off with IMAPPort 0, a restart on
// new ports that leaves one server, and a stop that clears the handle, over
// real loopback sockets.
#include <gtest/gtest.h>

#include <string>

#include "app/form1.h"
#include "imap/imap_server_thread.h"
#include "support/daemon_server_harness.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using testing::FreeLoopbackPort;
using testing::ServerHarness;

// The greeting a client gets on `port`, or "" when nothing listens.
std::string Greeting(std::uint16_t port) {
  const int fd = ConnectTcp("127.0.0.1", port);
  if (fd < 0) return "";
  TcpConnection connection(fd);
  char buffer[256];
  const long got = connection.Receive(buffer, sizeof buffer, std::chrono::seconds(10));
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
}

TEST(Form1ImapTest, StartsOnItsPortRestartsOnANewOneAndStops) {
  ServerHarness h;
  // However the test ends, no server outlives the window.
  struct Stop {
    ServerHarness& h;
    ~Stop() {
      h.form().StopIMAPServer();
      h.RunUntil([&] { return h.form().imapThread == nullptr; });
    }
  } stop{h};
  h.form().settings.IMAPPort = 0;
  h.form().StartIMAPServer();
  EXPECT_EQ(h.form().imapThread, nullptr);  // 0 leaves IMAP off

  const std::uint16_t first = FreeLoopbackPort();
  h.form().settings.IMAPPort = first;
  h.form().StartIMAPServer();
  ASSERT_TRUE(h.RunUntil(
      [&] { return h.MemoHas(" IMAP Server Started ( port : " + std::to_string(first) + " )"); }));
  EXPECT_TRUE(h.WithClient([&] { return Greeting(first); }).starts_with("* OK [CAPABILITY "));

  // A restart asked while the old server still ends starts the new one
  // after it, on the new port, and only that one listens.
  const std::uint16_t second = FreeLoopbackPort();
  h.form().settings.IMAPPort = second;
  h.form().RestartIMAPServer();
  ASSERT_TRUE(h.RunUntil(
      [&] { return h.MemoHas(" IMAP Server Started ( port : " + std::to_string(second) + " )"); }));
  EXPECT_EQ(h.MemoCount(" IMAP Server Stopped"), 1);
  EXPECT_TRUE(h.WithClient([&] { return Greeting(second); }).starts_with("* OK [CAPABILITY "));
  EXPECT_EQ(h.WithClient([&] { return Greeting(first); }), "");

  h.form().StopIMAPServer();
  ASSERT_TRUE(h.RunUntil([&] { return h.form().imapThread == nullptr; }));
  EXPECT_EQ(h.MemoCount(" IMAP Server Stopped"), 2);
  EXPECT_EQ(h.WithClient([&] { return Greeting(second); }), "");
}

}  // namespace
}  // namespace haldwick
