#include "pop3/pop3_server_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/form1.h"
#include "platform/tcp.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "support/mailbox_fixture.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FreeLoopbackPort;
using testing::Pop3TestClient;
using testing::ServerHarness;
using testing::StoredForm;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines of `lines` that contain `part`.
std::vector<std::string> Containing(const std::vector<std::string>& lines,
                                    const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

void AddTwoMessages(ServerHarness& h) {
  h.mailbox().Add({"m1.eml", "uid-1", StoredForm("Subject: one\n\nfirst\n")});
  h.mailbox().Add({"m2.eml", "uid-2", StoredForm("Subject: two\n\nsecond\n")});
}

// A client that logs in, lists, deletes message 1 and quits; returns what
// QUIT brought.
std::string DeleteFirstAndQuit(std::uint16_t port, const std::string& source) {
  Pop3TestClient client(port, source);
  if (!client.LogIn("alice", "secret")) return "login failed";
  if (!client.Command("STAT").starts_with("+OK 2 ")) return "bad STAT";
  if (!client.Command("DELE 1").starts_with("+OK")) return "bad DELE";
  client.Send("QUIT\r\n");
  return client.ReadUntilClosed();
}

TEST(POP3ServerThreadTest, LocalhostOnlyServesEveryLoopbackClientWithoutCheck) {
  ServerHarness h;
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true, {});  // an empty host list does not matter here
  ASSERT_TRUE(h.StartServer());
  EXPECT_EQ(h.form().StatusPanel(2), "POP3 Server : Running...");
  EXPECT_EQ(Containing(h.Memo(), " POP3 Server Started ( port : ").size(), 1u);
  EXPECT_TRUE(
      EndsWith(h.Memo().back(), " POP3 Server Started ( port : " + std::to_string(port) + " )"));

  std::string quit = h.WithClient([&] { return DeleteFirstAndQuit(port, "127.0.0.5"); });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session closed for user alice"); }));
  ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));

  std::vector<std::string> opened = Containing(h.Memo(), " Session opened for user ");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(EndsWith(opened[0], " Session opened for user alice ( 127.0.0.1 )")) << opened[0];
  EXPECT_EQ(h.mailbox().UidlList(), "uid-2\r\n");
  EXPECT_EQ(h.mailbox().FileNameList(), "m2.eml\r\n");
  EXPECT_FALSE(h.mailbox().Exists("m1.eml"));
  EXPECT_EQ(h.form().StatusPanel(1), "1 Messages ");
  EXPECT_TRUE(h.ErrorLogLines().empty());
}

TEST(POP3ServerThreadTest, HostListDecidesWhoIsServed) {
  struct Case {
    std::vector<std::string> host_list;
    const char* source;
    bool served;
    const char* log_tail;  // end of the opened line, or of the refusal line
  };
  const Case cases[] = {
      {{}, "127.0.0.1", false, "Access Denied. localhost [ 127.0.0.1 ]"},
      {{""}, "127.0.0.1", false, "Access Denied. localhost [ 127.0.0.1 ]"},
      {{"localhost"}, "127.0.0.1", true, " ( 127.0.0.1 [ localhost ] )"},
      {{"127.0.0."}, "127.0.0.9", true, " ( 127.0.0.9 )"},
      {{"127.0.0.1"}, "127.0.0.10", false, " [ 127.0.0.10 ]"},
      {{"MyPC", "127.0.0.3"}, "127.0.0.3", true, " ( 127.0.0.3 )"},
      {{"127.0.0.3"}, "127.0.0.33", false, " [ 127.0.0.33 ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("from ") + c.source + ", first entry \"" +
                 (c.host_list.empty() ? "(none)" : c.host_list[0]) + "\"");
    ServerHarness h;
    AddTwoMessages(h);
    const std::uint16_t port = FreeLoopbackPort();
    h.Configure(port, false, c.host_list);
    ASSERT_TRUE(h.StartServer());
    std::string got = h.WithClient([&] {
      Pop3TestClient client(port, c.source);
      if (!client.connected()) return std::string("no connection");
      std::string greeting = client.ReadLine();
      if (greeting != "+OK Haldwick/2.0 starting.\r\n") return greeting;
      return std::string(client.LogIn("alice", "secret", false) ? "logged in" : "login failed");
    });
    if (c.served) {
      EXPECT_EQ(got, "logged in");
      ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session opened for user "); }));
      std::vector<std::string> opened = Containing(h.Memo(), " Session opened for user ");
      EXPECT_TRUE(EndsWith(opened.at(0), c.log_tail)) << opened.at(0);
      EXPECT_TRUE(h.ErrorLogLines().empty());
    } else {
      EXPECT_EQ(got, Pop3TestClient::kClosed);  // no greeting, no reply
      ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas("Access Denied. "); }));
      std::vector<std::string> errors = h.ErrorLogLines();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(" POP3 Server : Access Denied. "), std::string::npos) << errors[0];
      EXPECT_TRUE(EndsWith(errors[0], c.log_tail)) << errors[0];
      EXPECT_EQ(Containing(h.Memo(), "Error: " + errors[0]).size(), 1u);
      EXPECT_FALSE(h.form().sessionActive);
    }
  }
}

TEST(POP3ServerThreadTest, StopWhileWaitingForClientsLogsNoError) {
  ServerHarness h;
  h.Configure(FreeLoopbackPort(), true);
  ASSERT_TRUE(h.StartServer());
  ASSERT_TRUE(h.StopServer());
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  EXPECT_EQ(h.MemoCount("Error: "), 0);
  EXPECT_TRUE(h.ErrorLogLines().empty());
  EXPECT_EQ(h.form().StatusPanel(2), "POP3 Server : Waiting");
  EXPECT_TRUE(h.form().MenuEnabled(MenuItem::StartPOP3S1));
  EXPECT_FALSE(h.form().MenuEnabled(MenuItem::StopPOP3S1));
}

TEST(POP3ServerThreadTest, StopDuringSessionEndsItWithItsFailureText) {
  // A long pause: the stop must not wait for it.
  ServerHarness h(std::chrono::seconds(30));
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const std::string before = h.mailbox().UidlList();

  Pop3TestClient client(port);
  bool logged_in = h.WithClient([&] {
    return client.LogIn("alice", "secret") && client.Command("DELE 1").starts_with("+OK");
  });
  ASSERT_TRUE(logged_in);
  EXPECT_TRUE(h.form().sessionActive);
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.StopServer());
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));

  EXPECT_EQ(client.ReadUntilClosed(), Pop3TestClient::kClosed);
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : Recv Line Error.")) << errors[0];
  EXPECT_FALSE(h.form().sessionActive);
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  EXPECT_EQ(h.mailbox().UidlList(), before);  // the DELE never reached the disk
  EXPECT_EQ(h.MemoCount(" Session closed for user "), 0);
}

TEST(POP3ServerThreadTest, NextClientWaitsOutThePauseAndAStopInItAcceptsNoMore) {
  // The pause is far longer than any wait below, so a greeting that came
  // during it can only mean the pause was skipped.
  ServerHarness h(std::chrono::seconds(30));
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());

  Pop3TestClient first(port);
  ASSERT_TRUE(h.WithClient([&] { return first.LogIn("alice", "secret"); }));
  Pop3TestClient second(port);  // waits in the listen queue
  std::string quit = h.WithClient([&] {
    first.Send("QUIT\r\n");
    return first.ReadUntilClosed();
  });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));

  std::string during = h.WithClient([&] { return second.ReadLine(milliseconds(300)); });
  EXPECT_EQ(during, Pop3TestClient::kTimedOut) << "greeted during the pause";

  // A stop in the pause ends the server without another accept, so no
  // "Accept Error." arises and the queued client is never served.
  ASSERT_TRUE(h.StopServer());
  EXPECT_TRUE(h.ErrorLogLines().empty());
  EXPECT_EQ(h.MemoCount("Error: "), 0);
  EXPECT_EQ(h.MemoCount(" Session opened for user "), 1);
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  std::string after = h.WithClient([&] { return second.ReadUntilClosed(milliseconds(2000)); });
  EXPECT_EQ(after.find("+OK"), std::string::npos) << after;
}

TEST(POP3ServerThreadTest, QuitBeforeLoginLogsAuthErrorOnly) {
  ServerHarness h;
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  std::string got = h.WithClient([&] {
    Pop3TestClient client(port);
    std::string greeting = client.ReadLine();
    client.Send("QUIT\r\n");
    return greeting + client.ReadUntilClosed();
  });
  // One sign-off, the session's own; the thread adds nothing.
  EXPECT_EQ(got, "+OK Haldwick/2.0 starting.\r\n+OK Haldwick/2.0 signing off.\r\n" +
                     std::string(Pop3TestClient::kClosed));
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas("Error: "); }));
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : Auth Error.")) << errors[0];
  EXPECT_EQ(h.MemoCount(" Session opened for user "), 0);
  EXPECT_EQ(h.MemoCount(" Session closed for user "), 0);
}

TEST(POP3ServerThreadTest, DroppedClientChangesNothingButTheCount) {
  ServerHarness h;
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const auto before = h.mailbox().Snapshot();
  h.form().SetStatusPanel(1, "stale");
  h.WithClient([&] {
    Pop3TestClient client(port);
    client.LogIn("alice", "secret");
    client.Command("DELE 2");
    client.Drop();
    return 0;
  });
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas("Error: "); }));
  ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));
  EXPECT_TRUE(EndsWith(h.ErrorLogLines().at(0), " POP3 Server : Recv Line Error."));
  EXPECT_EQ(h.mailbox().Snapshot(), before);
  EXPECT_EQ(h.form().StatusPanel(1), "2 Messages ");

  // The server goes on serving after the pause.
  std::string quit = h.WithClient([&] { return DeleteFirstAndQuit(port, ""); });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
}

TEST(POP3ServerThreadTest, TakenPortEndsServerWithBindError) {
  ServerHarness h;
  std::uint16_t port = 0;
  int holder = ListenTcp("127.0.0.1", 0, 1, &port);
  ASSERT_GE(holder, 0);
  h.Configure(port, true);
  EXPECT_FALSE(h.StartServer());
  ASSERT_TRUE(h.RunUntil([&] { return h.ServerEnded(); }));
  CloseFd(holder);
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : Bind Error.")) << errors[0];
  EXPECT_EQ(h.MemoCount(" POP3 Server Started "), 0);
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  // The window showed the server running, then waiting.
  ASSERT_EQ(h.ServerStatusHistory().size(), 2u);
  EXPECT_EQ(h.ServerStatusHistory()[0].second, "POP3 Server : Running...");
  EXPECT_EQ(h.ServerStatusHistory()[1].second, "POP3 Server : Waiting");
}

TEST(POP3ServerThreadTest, RestartStartsNewThreadWithNewSettingsSoonAfterOldEnds) {
  ServerHarness h;
  AddTwoMessages(h);
  const std::uint16_t old_port = FreeLoopbackPort();
  h.Configure(old_port, true);
  ASSERT_TRUE(h.StartServer());
  TPOP3SThread* old_thread = h.form().pop3sThread;

  const std::uint16_t new_port = FreeLoopbackPort();
  h.Configure(new_port, true, {}, "bob", "other");
  h.form().RestartPOP3Server();
  EXPECT_TRUE(h.form().Timer(FormTimer::POP3STimer).enabled);
  ASSERT_TRUE(h.RunUntil([&] {
    return h.MemoHas(" POP3 Server Started ( port : " + std::to_string(new_port) + " )") &&
           h.form().pop3sRunning;
  }));
  EXPECT_NE(h.form().pop3sThread, nullptr);
  EXPECT_FALSE(h.form().Timer(FormTimer::POP3STimer).enabled);

  // Running, Waiting (the old thread's end), Running again within about one
  // POP3STimer interval (500 ms).
  const auto& history = h.ServerStatusHistory();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].second, "POP3 Server : Waiting");
  EXPECT_EQ(history[2].second, "POP3 Server : Running...");
  EXPECT_LT(history[2].first - history[1].first, milliseconds(1000));
  (void)old_thread;

  std::string got = h.WithClient([&] {
    Pop3TestClient old_client(old_port);
    if (old_client.connected()) return std::string("old port still open");
    Pop3TestClient client(new_port);
    return std::string(client.LogIn("bob", "other") ? "new login" : "login failed");
  });
  EXPECT_EQ(got, "new login");
}

TEST(POP3ServerThreadTest, ConnectionWaitsForStoreInProgress) {
  ServerHarness h;
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  h.form().storeActive = true;
  Pop3TestClient client(port);
  // While the store runs the client hears nothing; then it is greeted.
  std::string during = h.WithClient([&] { return client.ReadLine(milliseconds(200)); });
  EXPECT_EQ(during, Pop3TestClient::kTimedOut);
  EXPECT_TRUE(h.form().sessionActive);
  h.form().storeActive = false;
  std::string after = h.WithClient([&] { return client.ReadLine(); });
  EXPECT_EQ(after, "+OK Haldwick/2.0 starting.\r\n");
}

TEST(POP3ServerThreadTest, RestartBeforeFirstReportLeavesOneServer) {
  ServerHarness h;
  h.Configure(FreeLoopbackPort(), true);
  h.form().StartPOP3Server();
  ASSERT_FALSE(h.form().pop3sRunning);  // the loop has not run: no report yet
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true, {}, "bob", "other");
  h.form().RestartPOP3Server();
  const std::string started = " POP3 Server Started ( port : " + std::to_string(port) + " )";
  // The first thread still opens its socket and ends without accepting; the
  // second one follows it.
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoCount(started) == 2 && h.form().pop3sRunning; }));
  h.RunFor(milliseconds(100));  // room for a stray thread
  EXPECT_EQ(h.MemoCount(" POP3 Server Started "), 2);
  EXPECT_EQ(h.MemoCount(" POP3 Server Stopped"), 1);
  EXPECT_TRUE(h.ErrorLogLines().empty());
  ASSERT_EQ(h.ServerStatusHistory().size(), 3u);
  EXPECT_EQ(h.ServerStatusHistory()[1].second, "POP3 Server : Waiting");
  std::string got = h.WithClient([&] {
    Pop3TestClient client(port);
    return std::string(client.LogIn("bob", "other") ? "logged in" : "login failed");
  });
  EXPECT_EQ(got, "logged in");
}

TEST(POP3ServerThreadTest, UnexpectedFailureStillEndsInWaiting) {
  ServerHarness h;
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  h.FailToShowLogLines(" POP3 Server Started ");
  h.form().StartPOP3Server();
  ASSERT_TRUE(h.RunUntil([&] { return h.ServerEnded(); }));
  ASSERT_EQ(h.ServerStatusHistory().size(), 2u);
  EXPECT_EQ(h.ServerStatusHistory()[1].second, "POP3 Server : Waiting");
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : View Failure.")) << errors[0];
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  // The listening socket went with the thread.
  int again = ListenTcp("127.0.0.1", port, 1);
  EXPECT_GE(again, 0);
  CloseFd(again);
}

}  // namespace
}  // namespace haldwick
