/*
 * Runs the POP3 server on loopback ports and checks that the replies a client reads, the lines in
 * the activity and error logs, and the mailbox files left behind agree. A test fills the harness's
 * mailbox, configures port and settings, and starts the server before a client talks to it. Client
 * steps go through WithClient, which hands back what they saw; RunUntil then lets the window catch
 * up before its state is read. The harness holds all state of a run, so tests that loop over a
 * Case table build a new one per case and their line counts start from zero.
 */
#include "pop3/pop3_server_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "platform/file.h"
#include "platform/main_thread.h"
#include "platform/notice.h"
#include "platform/tcp.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "support/mailbox_fixture.h"
#include "support/temp_dir.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FreeLoopbackPort;
using testing::Pop3TestClient;
using testing::ServerHarness;
using testing::StoredForm;

// Used on log lines, whose beginnings the tests leave open: only the tail is compared. The size
// test must come first, because text.size() - tail.size() is unsigned and would wrap for a shorter
// text, and compare would then throw out_of_range instead of giving false.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines of `lines` that contain `part`.
std::vector<std::string> Containing(const std::vector<std::string>& lines,
                                    const std::string& part) {
  // Matches are copied in the order of `lines`, so a result keeps its contents when the log grows
  // later, and its size counts matching lines, not occurrences within a line.
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The order is part of the setup: message 1 is m1.eml with uid-1, message 2 is m2.eml with uid-2.
// Tests that delete message 1 expect uid-2 and m2.eml to remain.
void AddTwoMessages(ServerHarness& h) {
  h.mailbox().Add({"m1.eml", "uid-1", StoredForm("Subject: one\n\nfirst\n")});
  h.mailbox().Add({"m2.eml", "uid-2", StoredForm("Subject: two\n\nsecond\n")});
}

// Session limits short enough for a test; each case shortens the one it
// needs and leaves the others far longer.
POP3SessionTiming Limits(milliseconds autologout, milliseconds login_time,
                         milliseconds failed_login_delay) {
  // A caller that passes {} for a duration gets zero milliseconds. The cases below do so for the
  // failed-login delay when no wrong password is sent.
  POP3SessionTiming timing;
  timing.autologout = autologout;
  timing.login_time = login_time;
  timing.failed_login_delay = failed_login_delay;
  return timing;
}

// A client that logs in, lists, deletes message 1 and quits; returns what
// QUIT brought.
std::string DeleteFirstAndQuit(std::uint16_t port, const std::string& source) {
  // Each early return is a text of its own, so a failed comparison in the caller shows which step
  // went wrong. The mailbox must hold exactly two messages, as STAT has to answer "+OK 2 "; a
  // second run on the same mailbox would therefore give "bad STAT".
  Pop3TestClient client(port, source);
  if (!client.LogIn("alice", "secret")) return "login failed";
  if (!client.Command("STAT").starts_with("+OK 2 ")) return "bad STAT";
  if (!client.Command("DELE 1").starts_with("+OK")) return "bad DELE";
  // QUIT is sent without reading its reply, so that ReadUntilClosed returns the sign-off and the
  // close marker together. A missing close or an extra line then shows in the result.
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
  // The start line must also be the last one in the memo, so nothing may be logged between it and
  // the return of StartServer.
  EXPECT_TRUE(
      EndsWith(h.Memo().back(), " POP3 Server Started ( port : " + std::to_string(port) + " )"));

  std::string quit = h.WithClient([&] { return DeleteFirstAndQuit(port, "127.0.0.5"); });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  // The client may see the connection close before the window has taken in the end of the session.
  // Both the log line and the flag are awaited, or the checks on the panel and the lists could
  // read an earlier state.
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session closed for user alice"); }));
  ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));

  std::vector<std::string> opened = Containing(h.Memo(), " Session opened for user ");
  ASSERT_EQ(opened.size(), 1u);
  // The address the client came from, not the one the mode admits.
  EXPECT_TRUE(EndsWith(opened[0], " Session opened for user alice ( 127.0.0.5 )")) << opened[0];
  // The two lists match by position, so the deletion has to remove the same entry from both. Of
  // uid-1/m1.eml and uid-2/m2.eml only the second pair is left, and the panel goes to 1.
  EXPECT_EQ(h.mailbox().UidlList(), "uid-2\r\n");
  EXPECT_EQ(h.mailbox().FileNameList(), "m2.eml\r\n");
  EXPECT_FALSE(h.mailbox().Exists("m1.eml"));
  EXPECT_EQ(h.form().StatusPanel(1), "1 Messages ");
  EXPECT_TRUE(h.ErrorLogLines().empty());
}

// Only 127.0.0.1 and ::1 are this machine: another loopback address must
// use TLS when it is required, in the local-only mode too, and every line
// of the log names the address the client came from.
TEST(POP3ServerThreadTest, RequireTlsAndTheLogSeeTheRealPeerAddress) {
  const std::string required = "-ERR TLS required.\r\n";
  // One session per row. `replies` joins the answers to USER and PASS, so a refusal for missing
  // TLS stands in it twice: the first refusal does not end the connection, and QUIT is still
  // answered after it.
  struct Case {
    bool localhost_only;
    bool require_tls;
    const char* source;
    const char* password;
    std::string replies;  // to USER and PASS
    const char* log_line;  // a memo line that ends with it, or nullptr
  };
  const Case cases[] = {
      {true, true, "127.0.0.2", "secret", required + required, nullptr},
      {true, true, "127.0.0.1", "secret", "+OK\r\n+OK\r\n",
       " Session opened for user alice ( 127.0.0.1 )"},
      {true, false, "127.0.0.7", "secret", "+OK\r\n+OK\r\n",
       " Session opened for user alice ( 127.0.0.7 )"},
      {true, false, "127.0.0.3", "wrong", "+OK\r\n-ERR Authentication failure.\r\n",
       " Login failed for user alice ( 127.0.0.3 )"},
      {false, true, "127.0.0.2", "secret", required + required, nullptr},
      {false, false, "127.0.0.4", "secret", "+OK\r\n+OK\r\n",
       " Session opened for user alice ( 127.0.0.4 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("from ") + c.source + (c.localhost_only ? ", local only" : "") +
                 (c.require_tls ? ", TLS required" : ""));
    // The failed-login delay is 10 ms so that the row with a wrong password stays quick, while
    // both 30 s limits are far beyond the length of these sessions and cannot end one early.
    ServerHarness h(milliseconds(20),
                    Limits(std::chrono::seconds(30), std::chrono::seconds(30), milliseconds(10)));
    AddTwoMessages(h);
    const std::uint16_t port = FreeLoopbackPort();
    // The prefix admits every source address in the table, so in the rows that are not local-only
    // a refusal can come from the TLS rule but not from the host list.
    h.Configure(port, c.localhost_only, {"127.0.0."});
    h.form().settings.RequireTLS = c.require_tls;
    ASSERT_TRUE(h.StartServer());
    std::string got = h.WithClient([&] {
      Pop3TestClient client(port, c.source);
      std::string said = client.ReadLine();
      said += client.Command("USER alice");
      said += client.Command(std::string("PASS ") + c.password);
      said += client.Command("QUIT");
      return said;
    });
    // The greeting and the sign-off are the same in each row; only the two replies between them
    // vary. A peer that must use TLS is thus still greeted on the plain port.
    EXPECT_EQ(got, "+OK Haldwick/2.0 starting.\r\n" + c.replies +
                       "+OK Haldwick/2.0 signing off.\r\n");
    // A session that logged in ends with a "Session closed" line, and one that quit before login
    // ends with an "Error: " line. Waiting for either, together with the flag, covers all rows.
    ASSERT_TRUE(h.RunUntil([&] {
      return !h.form().sessionActive &&
             (h.MemoHas(" Session closed for user ") || h.MemoHas("Error: "));
    }));
    if (c.log_line != nullptr) {
      std::vector<std::string> lines = Containing(h.Memo(), c.log_line);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(EndsWith(lines[0], c.log_line)) << lines[0];
    } else {
      // A row without a log line is one where login was refused for want of TLS, so the right
      // password must not have opened a session.
      EXPECT_EQ(h.MemoCount(" Session opened for user "), 0);
    }
    for (const std::string& line : h.Memo()) {
      if (line.find(" ( 127.") == std::string::npos) continue;
      EXPECT_NE(line.find(std::string(" ( ") + c.source + " )"), std::string::npos) << line;
    }
  }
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
      // A refused client still gets a TCP connection, which the server then closes. Telling the
      // two apart keeps a server that does not listen at all from passing as a refusal.
      if (!client.connected()) return std::string("no connection");
      std::string greeting = client.ReadLine();
      // For a refused client ReadLine gives the close marker in place of a greeting. It is
      // returned as it is and compared with kClosed below.
      if (greeting != "+OK Haldwick/2.0 starting.\r\n") return greeting;
      // The false goes with the greeting having been read already; calls that log in on a fresh
      // connection leave it out. Waiting for a second greeting here would stall the login.
      if (!client.LogIn("alice", "secret", false)) return std::string("login failed");
      // A clean end: a client that just went away would log "Recv Line Error.".
      return std::string(client.Command("QUIT") == "+OK Haldwick/2.0 signing off.\r\n"
                             ? "logged in"
                             : "no sign-off");
    });
    if (c.served) {
      EXPECT_EQ(got, "logged in");
      // The opened line may reach the memo later than the client's result, so it is awaited before
      // opened.at(0) is read; at() would throw on an empty list.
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
      // The activity log carries a copy of the error: the complete error line after "Error: ". It
      // has to appear exactly once.
      EXPECT_EQ(Containing(h.Memo(), "Error: " + errors[0]).size(), 1u);
      EXPECT_FALSE(h.form().sessionActive);
    }
  }
}

// A stop wakes the server while it waits for a connection. That must count as a normal end: no
// accept failure in either log, the panel back at Waiting, and the menu offering start again
// instead of stop.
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

// Stops the server while a client is logged in with a pending deletion. The stop has to break off
// the session's read, which ends the session by its usual error path and leaves the mailbox as it
// was.
TEST(POP3ServerThreadTest, StopDuringSessionEndsItWithItsFailureText) {
  // A long pause: the stop must not wait for it.
  ServerHarness h(std::chrono::seconds(30));
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const std::string before = h.mailbox().UidlList();

  // Declared outside the lambda so that the connection stays open after login. Inside it, the
  // client would be destroyed before the stop and the test would see a dropped client instead.
  Pop3TestClient client(port);
  bool logged_in = h.WithClient([&] {
    return client.LogIn("alice", "secret") && client.Command("DELE 1").starts_with("+OK");
  });
  ASSERT_TRUE(logged_in);
  EXPECT_TRUE(h.form().sessionActive);
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.StopServer());
  // Five seconds is generous for a slow machine yet far below the 30 s pause, so a stop that sat
  // out the pause would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));

  // The client gets the bare close, with neither a sign-off nor an "-ERR" line before it.
  EXPECT_EQ(client.ReadUntilClosed(), Pop3TestClient::kClosed);
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  // The read that the stop interrupted is reported like any failed read, and it is the only error:
  // the stop adds none of its own.
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : Recv Line Error.")) << errors[0];
  EXPECT_FALSE(h.form().sessionActive);
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  EXPECT_EQ(h.mailbox().UidlList(), before);  // the DELE never reached the disk
  EXPECT_EQ(h.MemoCount(" Session closed for user "), 0);
  // The stop shut the connection down; the client did not close it.
  EXPECT_EQ(h.MemoCount("the client closed the connection"), 0);
}

// Two clients overlap: the second connects during the first one's session and is still queued when
// the server pauses after it. The pause is checked first, then a stop that falls into it.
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
  // The flag going down marks the end of the first session, so the 300 ms read that follows lies
  // within the 30 s pause.
  ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));

  std::string during = h.WithClient([&] { return second.ReadLine(milliseconds(300)); });
  EXPECT_EQ(during, Pop3TestClient::kTimedOut) << "greeted during the pause";

  // A stop in the pause ends the server without another accept, so no
  // "Accept Error." arises and the queued client is never served.
  ASSERT_TRUE(h.StopServer());
  EXPECT_TRUE(h.ErrorLogLines().empty());
  EXPECT_EQ(h.MemoCount("Error: "), 0);
  // The one opened session is the first client's. A second line would mean that the server took
  // the queued client on its way out.
  EXPECT_EQ(h.MemoCount(" Session opened for user "), 1);
  EXPECT_TRUE(EndsWith(h.Memo().back(), " POP3 Server Stopped"));
  // How the queued connection ends depends on the system, for instance by a close or a reset. So
  // only the absence of a "+OK" is required, not a particular ending.
  std::string after = h.WithClient([&] { return second.ReadUntilClosed(milliseconds(2000)); });
  EXPECT_EQ(after.find("+OK"), std::string::npos) << after;
}

// A session that ends before login counts as an authentication error in the log although the
// client left politely. No opened or closed line may appear, since no user was ever logged in.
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

// The entries refused without a separator in them, in a list that has none
// anywhere: each still gets its line.
TEST(POP3ServerThreadTest, ShortEntriesThatNameNoFileAreLoggedToo) {
  ServerHarness h;
  h.mailbox().Add({"m1.eml", "uid-1", StoredForm("Subject: one\n\nfirst\n")});
  h.mailbox().Add({"ab", "uid-4", StoredForm("Subject: four\n\nfourth\n")});
  // Written after the Add calls so that it replaces the lists they made. Both files need four
  // lines, as entry n of one belongs to entry n of the other: "..", entry 2, pairs with uid-2, and
  // ".", entry 3, with uid-3.
  h.mailbox().Write("FILENAMELIST.DAT", "m1.eml\r\n..\r\n.\r\nab\r\n");
  h.mailbox().Write("UIDLLIST.DAT", "uid-1\r\nuid-2\r\nuid-3\r\nuid-4\r\n");
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const std::string got = h.WithClient([&] {
    Pop3TestClient client(port);
    client.LogIn("alice", "secret");
    client.Send("QUIT\r\n");
    return client.ReadUntilClosed();
  });
  EXPECT_EQ(got, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session closed for user alice"); }));
  EXPECT_EQ(h.MemoCount(" FILENAMELIST.DAT entry 2 ( .. ): not a file of the mailbox directory"), 1);
  EXPECT_EQ(h.MemoCount(" FILENAMELIST.DAT entry 3 ( . ): not a file of the mailbox directory"), 1);
  // The total of two shows that "ab" is accepted. It is as short as ".." and has no separator
  // either, but it names a real file in the mailbox directory, so length alone must not cause a
  // refusal.
  EXPECT_EQ(h.MemoCount("): not a file of the mailbox directory"), 2);
}

// A list entry that climbs out of the mailbox directory must neither show the file it points at
// nor delete it. The test tries the ways to reach it: RETR, TOP, and DELE followed by QUIT.
TEST(POP3ServerThreadTest, ListEntryNamingAFileElsewhereIsServedAsMissingAndSaysWhy) {
  ServerHarness h;
  testing::TempDir outside;
  // Takes the last component of the path, accepting either separator. The entry then goes up one
  // level and down into that directory, which reaches the file when both directories have the same
  // parent.
  const std::string name = outside.path().substr(outside.path().find_last_of("/\\") + 1);
  const std::string entry = "../" + name + "/secret";
  h.mailbox().Add({"m1.eml", "uid-1", StoredForm("Subject: one\n\nfirst\n")});
  h.mailbox().Add({entry, "uid-2", ""});
  // Written last, so the file holds this text when the sessions run. A real, readable message has
  // to be there, or a server that followed the path would also find nothing and the test would
  // prove little.
  outside.Write("secret", StoredForm("Subject: not yours\n\nsecret\n"));
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  struct Row {
    const char* command;
    std::string reply;
  };
  // Both commands are answered by a close without any reply line, so each row needs a connection
  // of its own.
  const Row rows[] = {{"RETR 2", Pop3TestClient::kClosed}, {"TOP 2 0", Pop3TestClient::kClosed}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const std::string got = h.WithClient([&] {
      Pop3TestClient client(port);
      client.LogIn("alice", "secret");
      client.Send(std::string(row.command) + "\r\n");
      return client.ReadUntilClosed();
    });
    EXPECT_EQ(got, row.reply);
  }
  // Sessions run one after another, so the two errors stand in the order of the rows: RETR first,
  // TOP second.
  ASSERT_TRUE(h.RunUntil([&] { return h.ErrorLogLines().size() == 2; }));
  EXPECT_TRUE(EndsWith(h.ErrorLogLines()[0], " POP3 Server : RETR Command Error."));
  EXPECT_TRUE(EndsWith(h.ErrorLogLines()[1], " POP3 Server : TOP Command Error."));
  const std::string why =
      " FILENAMELIST.DAT entry 2 ( " + entry + " ): not a file of the mailbox directory";
  EXPECT_EQ(h.MemoCount(why), 2) << "one line a session";

  // DELE and QUIT drop the entry and leave the file it names.
  const std::string quit = h.WithClient([&] {
    Pop3TestClient client(port);
    client.LogIn("alice", "secret");
    client.Command("DELE 2");
    client.Send("QUIT\r\n");
    return client.ReadUntilClosed();
  });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  // The sessions before this one ended in errors, so the closed line belongs to the session that
  // sent DELE and QUIT, and the lists have been rewritten by then.
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session closed for user alice"); }));
  EXPECT_EQ(h.mailbox().FileNameList(), "m1.eml\r\n");
  EXPECT_EQ(outside.Read("secret"), StoredForm("Subject: not yours\n\nsecret\n"));
}

// Lets the mailbox update at QUIT fail and checks that the client and the log learn the same
// reason. The message marked for deletion must survive, as the lists could not be replaced.
TEST(POP3ServerThreadTest, FailedUpdateIsAnsweredAndLoggedWithItsReason) {
  ServerHarness h;
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const std::string quit = h.WithClient([&] {
    Pop3TestClient client(port);
    client.LogIn("alice", "secret");
    client.Command("DELE 1");
    // The new UIDLLIST.DAT cannot be staged.
    std::filesystem::create_directory(h.mailbox().dir() + "/.UIDLLIST.DAT.new");
    h.mailbox().Write(".UIDLLIST.DAT.new/keep", "x");
    client.Send("QUIT\r\n");
    return client.ReadUntilClosed();
  });
  // The reply names the file with its directory's own name only, not with the full path, so the
  // expected text is built from the last component.
  const std::string dir_name = h.mailbox().dir().substr(h.mailbox().dir().find_last_of("/\\") + 1);
  const std::string named = NativePath(dir_name + "/.UIDLLIST.DAT.new") + ": ";
  EXPECT_TRUE(quit.starts_with("-ERR " + named)) << quit;
  ASSERT_TRUE(h.RunUntil([&] { return h.ErrorLogLines().size() == 1; }));
  EXPECT_TRUE(EndsWith(h.ErrorLogLines()[0], " POP3 Server : Update Error."));
  // The leading space requires the name to begin at the directory's name; a full path would have a
  // separator in front of it and would not match.
  const std::vector<std::string> why = Containing(h.Memo(), " " + named);
  ASSERT_EQ(why.size(), 1u);
  // Cuts the memo line from the file name to its end and looks for that piece in the reply. The
  // cause after the colon comes from the system, so it is compared between the two places rather
  // than spelled out.
  EXPECT_NE(quit.find(why[0].substr(why[0].find(named))), std::string::npos)
      << "the reply and the log give the same reason";
  EXPECT_TRUE(h.mailbox().Exists("m1.eml"));
}

// The server reports what the user must see; the window shows the box, on
// its own thread, with the text it always had.
TEST(POP3ServerThreadTest, TheWindowShowsTheWorkersBoxesOnItsOwnThread) {
  struct Shown {
    std::string text;
    bool on_main_thread;
  };
  std::vector<Shown> shown;
  // The sink records the thread together with the text, as it is the call itself that must happen
  // on the main thread. The sink it replaces is kept and put back at the end, so that later tests
  // get their own notices.
  NoticeSink old = SetNoticeSink([&](const std::string& text) {
    shown.push_back({text, IsMainThread()});
  });
  {
    // The inner block ends the harness before the old sink returns. A box raised while the server
    // shuts down still goes to this test's sink, and `shown` outlives it.
    ServerHarness h;
    // With one of the two lists gone the mailbox cannot be opened, so the client is closed without
    // a greeting and the second box appears.
    h.mailbox().Remove("FILENAMELIST.DAT");  // UIDLLIST.DAT stays
    const std::uint16_t port = FreeLoopbackPort();
    h.Configure(port, true);
    // A certificate without its key cannot be used.
    h.form().settings.UseTLS = true;
    h.form().settings.TLSCert = h.mailbox().dir() + "/cert.pem";
    ASSERT_TRUE(h.StartServer());
    // The certificate's box comes at the start, before any client has connected, and does not keep
    // the server from starting with plain POP3.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "The POP3 server cannot use its certificate and serves plain POP3 only ( TLSCert "
              "and TLSKey must be set together )");
    EXPECT_TRUE(shown[0].on_main_thread);

    const std::string got = h.WithClient([&] {
      Pop3TestClient client(port);
      return client.ReadUntilClosed();
    });
    EXPECT_EQ(got, Pop3TestClient::kClosed) << "no greeting";
    ASSERT_TRUE(h.RunUntil([&] { return h.ErrorLogLines().size() == 1; }));
    EXPECT_TRUE(EndsWith(h.ErrorLogLines()[0], " POP3 Server : Mailbox Initialize Error."));
    // The count was 1 before the client came, so the failed session added exactly one box, which
    // names the list that could not be opened.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text,
              "ﾌｧｲﾙ " + NativePath(h.mailbox().dir() + "/FILENAMELIST.DAT") + " は開けません");
    EXPECT_TRUE(shown[1].on_main_thread);
  }
  SetNoticeSink(std::move(old));
}

// Only a certificate the user named is worth a box; a self-made one that
// cannot be used is said in the log, and plain POP3 is served at once.
TEST(POP3ServerThreadTest, AnUnusableSelfMadeCertificateIsALogLineAndNoBox) {
  std::vector<std::string> shown;
  NoticeSink old = SetNoticeSink([&](const std::string& text) { shown.push_back(text); });
  {
    ServerHarness h;
    AddTwoMessages(h);
    const std::uint16_t port = FreeLoopbackPort();
    h.Configure(port, true);
    h.form().settings.UseTLS = true;
    // The certificate is there but its key is not: it is not made again.
    std::ofstream(h.form().appDir + "/POP3-cert.pem") << "not a certificate\n";
    ASSERT_TRUE(h.StartServer());
    EXPECT_EQ(h.MemoCount(" POP3 Server without TLS ( "), 1);
    const std::string greeting = h.WithClient([&] {
      Pop3TestClient client(port);
      return client.ReadLine();
    });
    // Only "+OK" matters here: the client got a plain greeting on the plain port at once, although
    // TLS was asked for.
    EXPECT_EQ(greeting.substr(0, 3), "+OK") << greeting;
    // The message after << is evaluated only when the check fails, so shown.front() is not called
    // on an empty list.
    EXPECT_TRUE(shown.empty()) << shown.front();
  }
  SetNoticeSink(std::move(old));
}

// The client deletes a message and then vanishes without QUIT. The deletion must be forgotten, the
// reason logged, the panel refreshed, and the server ready for another client.
TEST(POP3ServerThreadTest, DroppedClientChangesNothingButTheCount) {
  ServerHarness h;
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  const auto before = h.mailbox().Snapshot();
  // A text the server would not write itself. When the panel later reads "2 Messages " it must
  // have been set again at the end of the session; without this an untouched panel could pass.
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
  // Why, just before the error's copy in the activity log.
  {
    const std::vector<std::string>& memo = h.Memo();
    auto error_at = std::find(memo.begin(), memo.end(), "Error: " + h.ErrorLogLines().at(0));
    ASSERT_NE(error_at, memo.end());
    // Guards the step back to error_at - 1, which would lie before the beginning if the error were
    // the first line of the memo.
    ASSERT_NE(error_at, memo.begin());
    EXPECT_TRUE(
        EndsWith(*(error_at - 1), " Session ended ( 127.0.0.1 ) ( the client closed the connection )"))
        << *(error_at - 1);
  }

  // The server goes on serving after the pause.
  std::string quit = h.WithClient([&] { return DeleteFirstAndQuit(port, ""); });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
}

// The port is already taken when the server starts. The thread has to end by itself with one error
// and no start line, and the window must return to Waiting.
TEST(POP3ServerThreadTest, TakenPortEndsServerWithBindError) {
  ServerHarness h;
  std::uint16_t port = 0;
  // Port 0 lets the system choose a free port, which comes back in `port`. The holder keeps it
  // until the server has ended; released earlier, the server might bind it after all.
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

// Only the TLS port is taken here. That costs one error and the POP3S listener, but StartServer
// still succeeds and the plain port serves a full session.
TEST(POP3ServerThreadTest, TakenTlsPortNamesTlsPortAndPlainPop3GoesOnServing) {
  ServerHarness h;
  AddTwoMessages(h);
  std::uint16_t tls_port = 0;
  int holder = ListenTcp("127.0.0.1", 0, 1, &tls_port);
  ASSERT_GE(holder, 0);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  h.form().settings.TLSPort = tls_port;
  ASSERT_TRUE(h.StartServer());
  // Read without waiting, so the failure on the TLS port has to be in the log by the time
  // StartServer returns.
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : Bind Error.")) << errors[0];
  // The reason comes just before the error's copy in the activity log.
  const std::vector<std::string>& memo = h.Memo();
  auto error_at = std::find(memo.begin(), memo.end(), "Error: " + errors[0]);
  ASSERT_NE(error_at, memo.end());
  ASSERT_NE(error_at, memo.begin());
  const std::string& reason = *(error_at - 1);
  EXPECT_NE(reason.find(" POP3S port " + std::to_string(tls_port) + ": "), std::string::npos)
      << reason;
  EXPECT_TRUE(EndsWith(reason, "(another program listens on it; stop it, or set another TLSPort)"))
      << reason;
  EXPECT_EQ(h.MemoCount(" POP3S Server Started "), 0);
  EXPECT_EQ(h.MemoCount(" POP3 Server Started ( port : " + std::to_string(port) + " )"), 1);
  EXPECT_EQ(h.form().StatusPanel(2), "POP3 Server : Running...");

  std::string quit = h.WithClient([&] { return DeleteFirstAndQuit(port, ""); });
  EXPECT_EQ(quit, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed));
  CloseFd(holder);
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas(" Session closed for user alice"); }));
  // Still the one error from the start: the plain session that followed added none.
  EXPECT_EQ(h.ErrorLogLines().size(), 1u);
}

// Restarts a running server after its port, user and password were changed. The new thread must
// take over all of them, and only after the old one has ended.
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
  // The restart does not start the new thread at once. It leaves that to the timer, which must be
  // off again once the new server runs, or it could go on firing.
  EXPECT_TRUE(h.form().Timer(FormTimer::POP3STimer).enabled);
  // The start line with the new port tells the new server from the old one; pop3sRunning alone may
  // still be true from the old thread.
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
  // The bound is two timer intervals, 2 x 500 ms. The difference runs from the old thread's
  // Waiting to the new one's Running, so the time the old thread takes to end is not counted.
  EXPECT_LT(history[2].first - history[1].first, milliseconds(1000));
  (void)old_thread;

  std::string got = h.WithClient([&] {
    Pop3TestClient old_client(old_port);
    // A successful connection would mean that the old thread's listening socket is still open.
    if (old_client.connected()) return std::string("old port still open");
    Pop3TestClient client(new_port);
    return std::string(client.LogIn("bob", "other") ? "new login" : "login failed");
  });
  EXPECT_EQ(got, "new login");
}

// While a store is in progress a new connection must wait, without a greeting and without being
// dropped. The test plays the store by setting its flag by hand.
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
  // The session is marked active although the client has heard nothing yet: the connection was
  // accepted and is held back only by the store.
  EXPECT_TRUE(h.form().sessionActive);
  h.form().storeActive = false;
  // The same connection is read again, so the greeting shows that the waiting client was kept and
  // not turned away.
  std::string after = h.WithClient([&] { return client.ReadLine(); });
  EXPECT_EQ(after, "+OK Haldwick/2.0 starting.\r\n");
}

// Asks for a restart while the first thread has not yet reported that it runs. Two threads are
// started in turn, and just one server may be left.
TEST(POP3ServerThreadTest, RestartBeforeFirstReportLeavesOneServer) {
  ServerHarness h;
  h.Configure(FreeLoopbackPort(), true);
  // Called on the form directly. The harness's StartServer is avoided because the test needs the
  // moment before the first report.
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
  // Running, Waiting, Running: one full cycle for the first thread, then the second one left
  // running. That agrees with two start lines and one stop line.
  ASSERT_EQ(h.ServerStatusHistory().size(), 3u);
  EXPECT_EQ(h.ServerStatusHistory()[1].second, "POP3 Server : Waiting");
  std::string got = h.WithClient([&] {
    Pop3TestClient client(port);
    return std::string(client.LogIn("bob", "other") ? "logged in" : "login failed");
  });
  EXPECT_EQ(got, "logged in");
}

// Makes the window fail while it shows the start line, an error that has nothing to do with
// sockets. The thread still has to clean up: one error line, the stop line, and the panel at
// Waiting.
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

// Each case holds the server's only session in some awkward way and must be ended by the limit its
// timing shortens. Afterwards the mailbox has to be unchanged, no password may be in the log, and
// an ordinary client must be served.
TEST(POP3ServerThreadTest, HostileClientsAreCutOffAndTheNextClientIsServed) {
  using Clock = std::chrono::steady_clock;
  const std::string big = StoredForm(std::string(16 << 20, 'x'));  // more than sockets buffer
  const std::string small = StoredForm("Subject: two\n\nsecond\n");
  // `at_least` is a lower bound only: it shows that the limit was waited for and the session was
  // not cut short at once. The upper bound is the 20 s wait in the loop.
  struct Case {
    const char* name;
    POP3SessionTiming timing;
    // Runs against the server; returns "" when it saw what it should.
    std::function<std::string(Pop3TestClient&)> hostile;
    const char* error;
    milliseconds at_least;  // from the connection to the error line
    int failed_logins;      // " Login failed for user " lines
    // This can differ from the name that was sent, because control characters are replaced in the
    // log. ESC, BS and LF each become one "?", so the name in the last case is shown as
    // "mal?[2Klo?ry?root".
    const char* shown_user = "mallory";  // the user name in them
  };
  // Three wrong passwords for `user`, each answered only after the pause.
  auto guesser = [](std::string user) {
    // The inner function captures `user` by value, as it is called long after guesser has returned
    // and its parameter is gone.
    return [user](Pop3TestClient& c) {
      c.ReadLine();
      for (const char* guess : {"123456", "password", "secret1"}) {
        if (c.Command("USER " + user) != "+OK\r\n") return std::string("USER refused");
        const auto sent = Clock::now();
        std::string reply = c.Command(std::string("PASS ") + guess);
        if (reply != "-ERR Authentication failure.\r\n") return reply;
        // 200 ms is the failed-login delay of both cases that use this function. Three guesses
        // take at least 3 x 200 = 600 ms, which is the lower bound in those rows.
        if (Clock::now() - sent < milliseconds(200)) return std::string("answered at once");
      }
      // After the third failure the server closes without a further reply, so anything but the
      // bare close marker is returned as the fault.
      std::string after = c.ReadUntilClosed();
      return after == Pop3TestClient::kClosed ? "" : after;
    };
  };
  const Case cases[] = {
      {"never reads a large RETR", Limits(milliseconds(500), std::chrono::seconds(30), {}),
       [](Pop3TestClient& c) {
         if (!c.LogIn("alice", "secret")) return std::string("login failed");
         // A deletion is pending when sending fails. The comparison of snapshots below then shows
         // that a session ended by a send error does not apply it.
         if (!c.Command("DELE 2").starts_with("+OK")) return std::string("bad DELE");
         return std::string(c.Send("RETR 1\r\n") ? "" : "send failed");
         // ... and never reads another byte.
       },
       "SendString Error.", milliseconds(500), 0},
      {"silent before login", Limits(std::chrono::seconds(30), milliseconds(300), {}),
       [](Pop3TestClient& c) {
         std::string got = c.ReadLine();
         got += c.ReadUntilClosed();
         return got == "+OK Haldwick/2.0 starting.\r\n" + std::string(Pop3TestClient::kClosed)
                    ? ""
                    : got;
       },
       "Recv Line Error.", milliseconds(300), 0},
      {"a command every 50 ms, never a login",
       Limits(std::chrono::seconds(30), milliseconds(300), {}),
       [](Pop3TestClient& c) {
         c.ReadLine();
         // The bound on the loop is 200 x 50 ms = 10 s, far above the 300 ms login time. Each USER
         // is a valid command, so the case fails if activity extends the time allowed for logging
         // in.
         for (int i = 0; i < 200; ++i) {
           std::string reply = c.Command("USER alice");
           // Being closed is the success here, so it gives an empty result; any other unexpected
           // reply is returned to be shown.
           if (reply == Pop3TestClient::kClosed) return std::string();
           if (reply != "+OK\r\n") return reply;
           std::this_thread::sleep_for(milliseconds(50));
         }
         return std::string("still served after 10 s");
       },
       "Recv Line Error.", milliseconds(300), 0},
      {"a guesser", Limits(std::chrono::seconds(30), std::chrono::seconds(30), milliseconds(200)),
       guesser("mallory"), "Auth Error.", milliseconds(600), 3},
      // ESC could start a terminal's control sequence, BS rub out what the
      // line said before, and a lone LF begin a line of its own.
      {"a guesser whose name holds ESC, BS and a lone LF",
       Limits(std::chrono::seconds(30), std::chrono::seconds(30), milliseconds(200)),
       guesser("mal\x1b[2Klo\bry\nroot"), "Auth Error.", milliseconds(600), 3,
       "mal?[2Klo?ry?root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness h(milliseconds(20), c.timing);
    h.mailbox().Add({"big.eml", "uid-big", big});
    h.mailbox().Add({"m2.eml", "uid-2", small});
    const auto before = h.mailbox().Snapshot();
    const std::uint16_t port = FreeLoopbackPort();
    h.Configure(port, true);
    ASSERT_TRUE(h.StartServer());

    // Taken before the connection is made, so the measured time includes the server's whole wait
    // and the lower bound holds whenever the server began to count.
    const auto start = Clock::now();
    Pop3TestClient hostile(port);  // stays connected until the end of the case
    EXPECT_EQ(h.WithClient([&] { return c.hostile(hostile); }), "");
    ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas("Error: "); }, std::chrono::seconds(20)));
    EXPECT_GE(Clock::now() - start, c.at_least);
    std::vector<std::string> errors = h.ErrorLogLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(EndsWith(errors[0], std::string(" POP3 Server : ") + c.error)) << errors[0];
    EXPECT_EQ(h.mailbox().Snapshot(), before) << "the hostile session changed the mailbox";

    std::vector<std::string> failed = Containing(h.Memo(), " Login failed for user ");
    EXPECT_EQ(failed.size(), static_cast<std::size_t>(c.failed_logins));
    for (const std::string& line : failed) {
      EXPECT_TRUE(EndsWith(line, std::string(" Login failed for user ") + c.shown_user +
                                     " ( 127.0.0.1 )"))
          << line;
    }
    // Looks through the complete memo, not only the login lines, since a rejected password could
    // turn up in any message about the command.
    for (const std::string& line : h.Memo()) {
      for (const char* guess : {"123456", "password", "secret1"}) {
        EXPECT_EQ(line.find(guess), std::string::npos) << "a password in the log: " << line;
      }
    }

    // The next client is served in full.
    std::string next = h.WithClient([&] {
      Pop3TestClient client(port);
      if (!client.LogIn("alice", "secret")) return std::string("login failed");
      std::string stat = client.Command("STAT");
      client.Send("QUIT\r\n");
      return stat + client.ReadUntilClosed();
    });
    // A size leaves out the stored end line "." CR LF.
    EXPECT_EQ(next, "+OK 2 " + std::to_string(big.size() - 3 + small.size() - 3) +
                        "\r\n+OK Haldwick/2.0 signing off.\r\n" + Pop3TestClient::kClosed);
  }
}

// The server handles one session at a time, so clients that arrive together have to queue. The
// test checks that each is served completely, in turn, and without a long gap between one and the
// next.
TEST(POP3ServerThreadTest, EightClientsAtOnceAreGreetedInTurnAndServedInFull) {
  using Clock = std::chrono::steady_clock;
  constexpr int kClients = 8;
  constexpr auto kPause = milliseconds(100);
  constexpr auto kMargin = milliseconds(1500);
  // The body has a line that starts with a dot. RETR's reply is compared with the stored form as
  // it stands, so the dot and the end line have to go out exactly as stored.
  const std::string message = StoredForm("Subject: for all\n\n.leading dot\nbody\n");
  ServerHarness h(kPause);
  h.mailbox().Add({"m1.eml", "uid-1", message});
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());

  // The times are taken by the client itself: `greeted` when its first line arrived, `done` when
  // it had finished. Comparing one client's `done` with the next one's `greeted` reveals overlaps
  // and gaps.
  struct Visit {
    std::string outcome;  // "" when every reply was as expected
    Clock::time_point greeted, done;
  };
  // The hang was intermittent: a few rounds in one test.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Occupies the server before the others come. Without it the first client could be served and
    // gone before the last had connected.
    Pop3TestClient holder(port);
    ASSERT_TRUE(h.WithClient([&] { return holder.LogIn("alice", "secret"); }));

    std::vector<Visit> visits = h.WithClient([&] {
      std::vector<std::future<Visit>> clients;
      for (int i = 0; i < kClients; ++i) {
        // Capturing by reference is sound because each future is collected with get() before the
        // enclosing function returns; `i` is not used inside.
        clients.push_back(std::async(std::launch::async, [&] {
          Visit v;
          Pop3TestClient client(port);
          // The 20 s are for queueing: the last client waits for the holder, for the sessions
          // before it and for a pause of 100 ms after each.
          std::string greeting = client.ReadLine(std::chrono::seconds(20));
          v.greeted = Clock::now();
          if (greeting != "+OK Haldwick/2.0 starting.\r\n") {
            v.outcome = "greeting: " + greeting;
          } else if (!client.LogIn("alice", "secret", false)) {
            v.outcome = "login failed";
          } else if (std::string got = (client.Send("RETR 1\r\n"), client.ReadMultiLine());
                     got != "+OK\r\n" + message) {
            // Only the length is reported, which keeps a failure readable; too few bytes point to
            // a reply that was cut off.
            v.outcome = "RETR gave " + std::to_string(got.size()) + " bytes";
          } else {
            client.Send("QUIT\r\n");
            std::string quit = client.ReadUntilClosed();
            if (quit !=
                "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed)) {
              v.outcome = "QUIT: " + quit;
            }
          }
          v.done = Clock::now();
          return v;
        }));
      }
      // The holder's session goes on while they all wait in the queue.
      std::this_thread::sleep_for(milliseconds(300));
      holder.Send("QUIT\r\n");
      holder.ReadUntilClosed();
      std::vector<Visit> all;
      // get() blocks until that client has finished, and would rethrow an exception from its
      // thread.
      for (auto& f : clients) all.push_back(f.get());
      return all;
    });

    // Clients are served in the order in which they reached the queue, which need not be the order
    // in which they were started. Sorting by greeting puts neighbours in the queue side by side.
    std::sort(visits.begin(), visits.end(),
              [](const Visit& a, const Visit& b) { return a.greeted < b.greeted; });
    for (int i = 0; i < kClients; ++i) {
      EXPECT_EQ(visits[i].outcome, "") << "client greeted " << i + 1 << "th";
      if (i == 0) continue;
      // One at a time: greeted only after the one before was done, and no
      // later than its pause and a margin.
      EXPECT_GT(visits[i].greeted, visits[i - 1].done) << i + 1 << "th";
      // The bound is 100 + 1500 = 1600 ms between one client's end and the next one's greeting, so
      // a hang of some seconds is caught.
      EXPECT_LT(visits[i].greeted - visits[i - 1].done, kPause + kMargin) << i + 1 << "th";
    }
    ASSERT_TRUE(h.RunUntil([&] { return !h.form().sessionActive; }));
    // Each round closes nine sessions, the holder's and eight others, and the memo keeps them all:
    // 9, 18 and 27 after the three rounds.
    EXPECT_EQ(h.MemoCount(" Session closed for user alice"), (round + 1) * (kClients + 1));
  }
  EXPECT_TRUE(h.ErrorLogLines().empty());
}

// More clients at once than a small listen queue holds: none may be dropped
// by the system, each is greeted in turn without waiting for a retry of the
// handshake.
TEST(POP3ServerThreadTest, ManyClientsAtOnceAllWaitInTheQueueAndAreGreetedInTurn) {
  using Clock = std::chrono::steady_clock;
  // Chosen well above the eight of the previous test, so that the length of the listen queue
  // matters and not just the order of service.
  constexpr int kClients = 40;
  constexpr auto kPause = milliseconds(10);
  // Far below the first retry of a handshake whose last step the system
  // dropped (1 s), far above one short session.
  constexpr auto kMargin = milliseconds(700);
  ServerHarness h(kPause);
  AddTwoMessages(h);
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  Pop3TestClient holder(port);
  ASSERT_TRUE(h.WithClient([&] { return holder.LogIn("alice", "secret"); }));

  struct Visit {
    std::string outcome;
    Clock::time_point greeted, done;
  };
  std::vector<Visit> visits = h.WithClient([&] {
    std::vector<std::future<Visit>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::async(std::launch::async, [&] {
        Visit v;
        Pop3TestClient client(port);
        std::string greeting = client.ReadLine(std::chrono::seconds(20));
        v.greeted = Clock::now();
        // These clients quit without logging in, which keeps a session short. Each one leaves an
        // authentication error in the log, so this test makes no check on the error log.
        if (greeting != "+OK Haldwick/2.0 starting.\r\n") {
          v.outcome = "greeting: " + greeting;
        } else if (std::string quit = client.Command("QUIT");
                   quit != "+OK Haldwick/2.0 signing off.\r\n") {
          v.outcome = "QUIT: " + quit;
        }
        v.done = Clock::now();
        return v;
      }));
    }
    // They all come while the holder's session runs: they can only queue.
    std::this_thread::sleep_for(milliseconds(300));
    holder.Send("QUIT\r\n");
    holder.ReadUntilClosed();
    std::vector<Visit> all;
    for (auto& f : clients) all.push_back(f.get());
    return all;
  });
  std::sort(visits.begin(), visits.end(),
            [](const Visit& a, const Visit& b) { return a.greeted < b.greeted; });
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(visits[i].outcome, "") << "client greeted " << i + 1 << "th";
    if (i == 0) continue;
    // The bound is 10 + 700 = 710 ms. A client whose handshake had to be retried after 1 s would
    // exceed it even if all others were quick.
    EXPECT_LT(visits[i].greeted - visits[i - 1].done, kPause + kMargin) << i + 1 << "th";
  }
}

// A client that begins a handshake on the TLS port and then says nothing is
// held to the autologout like any silent client; the next one is served.
TEST(POP3ServerThreadTest, HandshakeThatStallsOnTheTlsPortEndsAtTheAutologout) {
  using Clock = std::chrono::steady_clock;
  // Only the autologout of 400 ms can end the stalled handshake in time; the login limit of 30 s
  // would exceed the wait of 20 s below.
  ServerHarness h(milliseconds(20), Limits(milliseconds(400), std::chrono::seconds(30), {}));
  AddTwoMessages(h);
  const auto before = h.mailbox().Snapshot();
  const std::uint16_t port = FreeLoopbackPort();
  const std::uint16_t tls_port = FreeLoopbackPort();
  h.Configure(port, true);
  h.form().settings.TLSPort = tls_port;
  ASSERT_TRUE(h.StartServer());
  // The POP3S listener has a start line of its own, which is awaited because the client connects
  // to that port right away.
  ASSERT_TRUE(h.RunUntil([&] {
    return h.MemoHas(" POP3S Server Started ( port : " + std::to_string(tls_port) + " )");
  }));

  const auto start = Clock::now();
  Pop3TestClient hostile(tls_port);
  // The length is given explicitly because the text contains a zero byte. Built from the pointer
  // alone, the string would stop there and hold three bytes instead of six.
  ASSERT_TRUE(hostile.Send(std::string("\x16\x03\x01\x00\x40\x01", 6)));
  ASSERT_TRUE(h.RunUntil([&] { return h.MemoHas("Error: "); }, std::chrono::seconds(20)));
  EXPECT_GE(Clock::now() - start, milliseconds(400));
  std::vector<std::string> errors = h.ErrorLogLines();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(EndsWith(errors[0], " POP3 Server : TLS Handshake Error.")) << errors[0];
  // The reason names the limit that ran out, the 400 ms set above, and stands apart from the
  // general handshake error.
  EXPECT_EQ(
      Containing(h.Memo(), " TLS handshake failed ( 127.0.0.1 ) ( no progress for 400 ms )").size(),
      1u);
  EXPECT_EQ(h.mailbox().Snapshot(), before);

  // The stalled client is still connected at this point. The next one uses the plain port and must
  // get a full session, so the server has let go of the first.
  std::string next = h.WithClient([&] {
    Pop3TestClient client(port);
    if (!client.LogIn("alice", "secret")) return std::string("login failed");
    std::string stat = client.Command("STAT");
    client.Send("QUIT\r\n");
    return stat + client.ReadUntilClosed();
  });
  EXPECT_EQ(next.substr(0, 6), "+OK 2 ");
  EXPECT_TRUE(
      EndsWith(next, "+OK Haldwick/2.0 signing off.\r\n" + std::string(Pop3TestClient::kClosed)));
}

}  // namespace
}  // namespace haldwick
