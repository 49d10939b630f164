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
#include "platform/main_thread.h"
#include "platform/worker_thread.h"
#include "retrieval/check_thread.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"
#include "support/hanging_listener.h"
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

// Finish with the harness's loop; `events` gets "run" and "quit" as Finish
// asks for them.
bool Finish(CloseSequence& close, FormHarness& h, std::chrono::milliseconds limit = 5s,
            Steps* events = nullptr) {
  return close.Finish(limit, {.run =
                                  [&h, events] {
                                    if (events) events->push_back("run");
                                    // Bounded beyond every limit used here.
                                    EXPECT_TRUE(h.RunUntilQuit(60s)) << "Finish never quit";
                                  },
                              .quit =
                                  [&h, events] {
                                    if (events) events->push_back("quit");
                                    h.Quit();
                                  }});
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

// A fetch harness that writes down the end of a fetch (status panel 0
// emptied) and, posted from that end, the loop's next turn.
class EndOrderHarness : public FetchHarness {
 public:
  using FetchHarness::FetchHarness;
  Steps* events = nullptr;

  void StatusPanelChanged(int panel, const std::string& text) override {
    FetchHarness::StatusPanelChanged(panel, text);
    if (panel != 0 || !text.empty() || events == nullptr) return;
    events->push_back("fetch ended");
    Steps* to = events;
    PostToMainThread([to] { to->push_back("next turn"); });
  }
};

TEST(CloseSequenceTest, OneStopEndsAFetchWithoutItsSocketAndItsEndQuitsTheWait) {
  ScopedUserHome home;
  HangingListener listener;
  if (!listener.full()) GTEST_SKIP() << "this system's listen queue does not fill";
  // The connect would hang for a minute: only the stop can end it in time.
  EndOrderHarness h(60s);
  Steps events;
  h.events = &events;
  // The worker waits for its first main-thread call, which nothing answers
  // before Finish runs the loop: the stop comes before its socket exists.
  h.form().ReceiveURLClick(
      ReceiveMenuItem{"http://127.0.0.1:" + std::to_string(listener.port()) + "/feed", 0});
  ASSERT_NE(h.form().fetchThread, nullptr);
  RecordingHost host;
  CloseSequence close(h.form(), host);
  ASSERT_TRUE(close.Close());

  EXPECT_TRUE(Finish(close, h, 30s, &events));
  EXPECT_TRUE(h.AllEnded());
  // The quit comes inside the fetch's last call, before the loop takes
  // anything else: no later look ends the wait.
  EXPECT_EQ(events, (Steps{"run", "quit", "fetch ended", "next turn"}));
  EXPECT_EQ(h.ErrorMessages(), std::vector<std::string>{"Connect Error."});
}

// The host of a sequencer whose fetch never ends: the sequencer waits for
// it past any stop, as a worker that hangs.
class NeverEndingFetchHost : public CheckHost {
 public:
  std::vector<std::string> ReceiveURLs() const override { return {"http://127.0.0.1:1/a"}; }
  bool FetchRunning() const override { return busy; }
  bool StartFetch(const std::string&) override { return true; }
  void CheckEnded(const TCheckThread*) override { ended = true; }
  bool busy = true;
  bool ended = false;
};

TEST(CloseSequenceTest, FinishGivesUpAtTheDeadlineWhileAWorkerRuns) {
  ScopedUserHome home;
  FetchHarness h;
  NeverEndingFetchHost fetch_host;
  TCheckThread* hanging = WorkerThread::Start<TCheckThread>(fetch_host);
  h.form().checkThread = hanging;
  RecordingHost host;
  CloseSequence close(h.form(), host);
  ASSERT_TRUE(close.Close());

  Steps events;
  EXPECT_FALSE(Finish(close, h, 200ms, &events));
  EXPECT_EQ(events, (Steps{"run", "quit"})) << "one run, ended by the deadline alone";
  EXPECT_EQ(h.form().checkThread, hanging);
  EXPECT_EQ(close.step(), CloseStep::kEnded);

  // Let it go, and wait for its end (the form's handle is the test's).
  fetch_host.busy = false;
  hanging->FetchSlotFreed();
  EXPECT_TRUE(h.RunUntil([&] { return fetch_host.ended; }));
  h.form().checkThread = nullptr;
}

}  // namespace
}  // namespace haldwick
