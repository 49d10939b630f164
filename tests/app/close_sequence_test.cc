// The close of the gateway on plain state, as every front end runs it: the
// user's close and the system's request, the waits for a POP3 session and
// a store, the notice while it waits, the save and the end of the workers.
#include "app/close_sequence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/form1.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"
#include "support/settings_env.h"

namespace haldwick {
namespace {

using namespace std::chrono_literals;
using testing::FetchHarness;
using testing::FetchHttpServer;
using testing::FormHarness;
using testing::FreeLoopbackPort;
using testing::HttpReply;
using testing::Pop3TestClient;
using testing::ScopedUserHome;
using testing::ServerHarness;

using Steps = std::vector<std::string>;

// Writes down each step the sequence asks of its front end.
class RecordingHost : public CloseHost {
 public:
  Steps steps;
  // Runs inside ShowBusy, as a window's modal notice runs its loop.
  std::function<void()> while_busy;

  void ShowBusy() override {
    steps.push_back("busy");
    if (while_busy) while_busy();
  }
  void CloseView() override { steps.push_back("view"); }
  void ShowSaveFailure(const std::string& reason) override {
    steps.push_back("not saved: " + reason);
  }
};

bool Finish(CloseSequence& close, FormHarness& h, std::chrono::milliseconds limit = 5s) {
  return close.Finish(limit, [&h](std::chrono::milliseconds d) { h.RunFor(d); });
}

TEST(CloseSequenceTest, AnIdleCloseGoesOnAtOnceThenSavesAndEndsTheServer) {
  ScopedUserHome home;
  ServerHarness h;
  h.Configure(FreeLoopbackPort(), true);
  ASSERT_TRUE(h.StartServer());
  RecordingHost host;
  CloseSequence close(h.form(), host);
  EXPECT_TRUE(close.ReceiveTicksMayRun());

  EXPECT_TRUE(close.Close());
  EXPECT_EQ(host.steps, Steps{"view"});
  EXPECT_TRUE(close.ViewClosed());
  EXPECT_FALSE(close.ReceiveTicksMayRun());
  EXPECT_EQ(h.dir().Read("Haldwick.INI"), "<missing>") << "nothing is saved before Finish";
  // Once the close has gone on, neither the user nor the system adds a step.
  EXPECT_TRUE(close.Close());
  close.RequestClose();
  EXPECT_EQ(host.steps, Steps{"view"});

  EXPECT_TRUE(Finish(close, h));
  EXPECT_EQ(close.step(), CloseStep::kEnded);
  EXPECT_EQ(h.form().pop3sThread, nullptr);
  EXPECT_EQ(h.MemoCount(" POP3 Server Stopped"), 1);
  EXPECT_NE(h.dir().Read("Haldwick.INI").find("USER=alice\r\n"), std::string::npos);
  EXPECT_EQ(host.steps, Steps{"view"});
}

TEST(CloseSequenceTest, ACloseDuringAFetchStopsItAndGoesOnAtOnce) {
  struct Row {
    const char* what;
    bool requested;  // the system's request, else the user's close
  };
  for (const Row row : {Row{"requested", true}, Row{"the user's", false}}) {
    ScopedUserHome home;
    FetchHarness h;
    FetchHttpServer first({HttpReply{.bytes = "HTTP/1.0 200 OK\r\n\r\n", .hold_open = true}});
    FetchHttpServer second({HttpReply{.bytes = "HTTP/1.0 200 OK\r\n\r\n"}});
    h.SetUrls({first.Url("/a"), second.Url("/b")});
    h.form().TimerTimer();
    ASSERT_TRUE(h.RunUntil([&] { return first.RepliesSent() == 1; })) << row.what;
    RecordingHost host;
    CloseSequence close(h.form(), host);

    // Downloading is not storing: nothing holds the close back.
    if (row.requested) {
      close.RequestClose();
    } else {
      EXPECT_TRUE(close.Close()) << row.what;
    }
    EXPECT_EQ(host.steps, Steps{"view"}) << row.what;
    EXPECT_TRUE(Finish(close, h)) << row.what;
    EXPECT_TRUE(h.AllEnded()) << row.what;
    EXPECT_EQ(second.Connections(), 0) << row.what << ": the second URL is not fetched";
    EXPECT_FALSE(h.form().Timer(FormTimer::Timer).enabled) << row.what;
  }
}

TEST(CloseSequenceTest, ARequestedCloseWaitsForTheSessionAndSaysSoOnce) {
  ScopedUserHome home;
  ServerHarness h;
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  RecordingHost host;
  CloseSequence close(h.form(), host);

  std::promise<void> leave;
  auto client = std::async(std::launch::async, [&] {
    Pop3TestClient pop3(port);
    std::string greeting = pop3.ReadLine();
    leave.get_future().wait_for(10s);
    return greeting + pop3.Command("QUIT");
  });
  ASSERT_TRUE(h.RunUntil([&] { return h.form().sessionActive.load(); }));

  close.RequestClose();
  EXPECT_EQ(close.step(), CloseStep::kWaiting);
  EXPECT_FALSE(close.ReceiveTicksMayRun());
  EXPECT_FALSE(close.ViewClosed());
  h.RunFor(350ms);  // a few polls
  close.RequestClose();
  close.RequestClose();
  h.RunFor(50ms);
  EXPECT_EQ(host.steps, Steps{"busy"});
  // The user's close meanwhile is refused, and says so every time.
  EXPECT_FALSE(close.Close());
  EXPECT_FALSE(close.Close());
  EXPECT_EQ(host.steps, (Steps{"busy", "busy", "busy"}));
  EXPECT_EQ(close.step(), CloseStep::kWaiting);

  leave.set_value();
  ASSERT_TRUE(h.RunUntil([&] { return close.ViewClosed(); }));
  EXPECT_EQ(host.steps, (Steps{"busy", "busy", "busy", "view"}));
  const std::string replies = client.get();
  EXPECT_EQ(replies.substr(0, 4), "+OK ") << replies;
  EXPECT_NE(replies.find("\r\n+OK "), std::string::npos) << replies;
  EXPECT_TRUE(Finish(close, h));
  EXPECT_EQ(h.form().pop3sThread, nullptr);
}

TEST(CloseSequenceTest, TheUsersCloseIsRefusedWhileTheMailboxIsBusyAndStopsNothing) {
  ScopedUserHome home;
  FetchHarness h;
  RecordingHost host;
  CloseSequence close(h.form(), host);
  for (bool session : {true, false}) {
    (session ? h.form().sessionActive : h.form().storeActive) = true;
    EXPECT_FALSE(close.Close()) << "session " << session;
    EXPECT_TRUE(close.ReceiveTicksMayRun()) << "session " << session;
    (session ? h.form().sessionActive : h.form().storeActive) = false;
  }
  EXPECT_EQ(host.steps, (Steps{"busy", "busy"}));
  EXPECT_EQ(close.step(), CloseStep::kOpen);
  EXPECT_TRUE(close.Close());
  EXPECT_EQ(host.steps, (Steps{"busy", "busy", "view"}));
}

TEST(CloseSequenceTest, ARequestedCloseWaitsUntilTheUsersRefusalIsThrough) {
  // The store ends while the user's refused close still shows its notice:
  // the view must not go under that refusal, which the front end then
  // carries out by keeping the view.
  ScopedUserHome home;
  FetchHarness h;
  RecordingHost host;
  CloseSequence close(h.form(), host);
  h.form().storeActive = true;
  close.RequestClose();
  ASSERT_EQ(host.steps, Steps{"busy"});

  host.while_busy = [&] {
    h.form().storeActive = false;
    h.RunFor(350ms);
  };
  EXPECT_FALSE(close.Close());
  EXPECT_EQ(host.steps, (Steps{"busy", "busy"}));
  host.while_busy = nullptr;
  EXPECT_TRUE(h.RunUntil([&] { return close.ViewClosed(); }, 2s));
  EXPECT_EQ(host.steps, (Steps{"busy", "busy", "view"}));
}

TEST(CloseSequenceTest, ASaveThatFailsIsShownAndTheWorkersStillEnd) {
  ScopedUserHome home;
  ServerHarness h;
  h.Configure(FreeLoopbackPort(), true);
  ASSERT_TRUE(h.StartServer());
  // Unreadable as a settings file: the save refuses to replace it.
  h.dir().Write("Haldwick.INI", "[Haldwick]\r\nUSER=alice\r\n");
  h.form().settings.stored.unreadable = true;
  RecordingHost host;
  CloseSequence close(h.form(), host);
  ASSERT_TRUE(close.Close());
  EXPECT_TRUE(Finish(close, h));
  EXPECT_EQ(host.steps, (Steps{"view", "not saved: Haldwick.INI Write Error."}));
  EXPECT_EQ(h.form().pop3sThread, nullptr);
}

}  // namespace
}  // namespace haldwick
