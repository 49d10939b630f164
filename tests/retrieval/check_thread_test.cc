// Receive-all against raw loopback listeners: one fetch after the other in
// menu order, never two at once (a single-URL fetch started in the gap
// between two included), the user's stop, and the guards of TimerTimer.
#include "retrieval/check_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "platform/main_thread.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FeedRecord;
using testing::FetchHarness;
using testing::FetchHttpServer;
using testing::HttpReply;
using testing::OkResponse;

using Lines = std::vector<std::string>;
using MenuMarks = std::vector<std::pair<MenuItem, bool>>;

// The menu marks of `n` fetches that ran one after the other. Two at once
// would show fewer: the marks change only when their value does.
MenuMarks Sequential(int n) {
  MenuMarks marks;
  for (int i = 0; i < n; ++i) {
    marks.insert(marks.end(), {{MenuItem::ReceiveMenu, false},
                               {MenuItem::Stop, true},
                               {MenuItem::ReceiveMenu, true},
                               {MenuItem::Stop, false}});
  }
  return marks;
}

// The URLs of the receiving lines, in order.
Lines Received(const FetchHarness& h) {
  Lines urls;
  for (const std::string& line : h.MemoWithoutTimes()) {
    const std::string head = " Receiving data from ";
    if (line.starts_with(head))
      urls.push_back(line.substr(head.size(), line.size() - head.size() - 4));
  }
  return urls;
}

std::string Feed(const std::string& uidl) {
  return OkResponse(FeedRecord(uidl, {"Subject: " + uidl}));
}

TEST(CheckThreadTest, ThreeUrlsOneAfterAnotherInMenuOrder) {
  FetchHarness h;
  FetchHttpServer s1({{Feed("u1")}}), s2({{Feed("u2")}}), s3({{Feed("u3"), /*hold_open=*/true}});
  h.form().settings.UseTimer = true;
  h.form().SetTimerInterval(FormTimer::Timer, 60000);
  h.form().SetTimerEnabled(FormTimer::Timer, true);
  h.SetUrls({s1.Url("/a"), s2.Url("/b"), s3.Url("/c")});
  h.form().TimerTimer();
  EXPECT_FALSE(h.form().Timer(FormTimer::Timer).enabled);
  ASSERT_NE(h.form().checkThread, nullptr);

  // A change of the list while it runs does not reach it.
  ASSERT_TRUE(h.RunUntil([&] { return s1.RepliesSent() == 1; }));
  h.SetUrls({s1.Url("/changed")});

  // The sequencer ends once the third fetch has started, while it runs.
  ASSERT_TRUE(h.RunUntil([&] { return s3.RepliesSent() == 1; }));
  ASSERT_TRUE(h.RunUntil([&] { return h.form().checkThread == nullptr; }));
  EXPECT_NE(h.form().fetchThread, nullptr);
  s3.Release();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));

  EXPECT_EQ(Received(h), (Lines{s1.Url("/a"), s2.Url("/b"), s3.Url("/c")}));
  EXPECT_EQ(h.menus, Sequential(3));
  EXPECT_EQ(s1.Connections() + s2.Connections() + s3.Connections(), 3);
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "u1\r\nu2\r\nu3\r\n");
  EXPECT_TRUE(h.ErrorMessages().empty());
  EXPECT_TRUE(h.form().Timer(FormTimer::Timer).enabled);
}

TEST(CheckThreadTest, AFailedFetchDoesNotStopTheOthers) {
  FetchHarness h;
  FetchHttpServer s1({{""}}), s3({{Feed("u3")}});
  h.SetUrls({s1.Url(), "http://no-slash", s3.Url()});
  h.form().TimerTimer();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
  EXPECT_EQ(Received(h), (Lines{s1.Url(), "http://no-slash", s3.Url()}));
  EXPECT_EQ(h.ErrorMessages(), (Lines{"No Data.", "GetResource Error2.", "SetParam Error2."}));
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "u3\r\n");
}

TEST(CheckThreadTest, StopDuringTheSecondFetchStartsNoThird) {
  FetchHarness h;
  FetchHttpServer s1({{Feed("u1")}}), s2({{OkResponse(""), /*hold_open=*/true}}),
      s3({{Feed("u3")}});
  h.SetUrls({s1.Url(), s2.Url(), s3.Url()});
  h.form().TimerTimer();
  ASSERT_TRUE(h.RunUntil([&] { return s2.RepliesSent() == 1; }));
  h.form().StopReceiving();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
  // Several polls of the fetch slot later, still nothing more.
  h.RunFor(milliseconds(100));
  EXPECT_EQ(s3.Connections(), 0);
  EXPECT_EQ(Received(h), (Lines{s1.Url(), s2.Url()}));
  EXPECT_EQ(h.ErrorMessages(), Lines{"Recv Error."});
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "u1\r\n");
}

TEST(CheckThreadTest, StopDuringTheLastFetchAbortsOnlyIt) {
  FetchHarness h;
  FetchHttpServer s1({{OkResponse(""), /*hold_open=*/true}});
  h.SetUrls({s1.Url()});
  h.form().TimerTimer();
  ASSERT_TRUE(h.RunUntil([&] { return s1.RepliesSent() == 1 && h.form().checkThread == nullptr; }));
  h.form().StopReceiving();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }, std::chrono::seconds(2)));
  EXPECT_EQ(h.ErrorMessages(), Lines{"Recv Error."});
}

TEST(CheckThreadTest, NoUrlsNoFetchAndTheTimerStaysOff) {
  FetchHarness h;
  h.form().settings.UseTimer = true;
  h.form().SetTimerInterval(FormTimer::Timer, 60000);
  h.form().SetTimerEnabled(FormTimer::Timer, true);
  h.SetUrls({});
  h.form().TimerTimer();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
  h.RunFor(milliseconds(50));
  EXPECT_TRUE(h.form().Memo().empty());
  EXPECT_TRUE(h.menus.empty());
  EXPECT_FALSE(h.form().Timer(FormTimer::Timer).enabled);
}

TEST(CheckThreadTest, ReceiveAllWhileOneRunsDoesNothing) {
  FetchHarness h;
  FetchHttpServer s1({{Feed("u1"), /*hold_open=*/true}, {Feed("u1")}}), s2({{Feed("u2")}});
  h.SetUrls({s1.Url(), s2.Url()});
  h.form().TimerTimer();
  TCheckThread* running = h.form().checkThread;
  ASSERT_TRUE(h.RunUntil([&] { return s1.RepliesSent() == 1; }));
  h.form().TimerTimer();  // the menu item or a timer tick
  EXPECT_EQ(h.form().checkThread, running);
  s1.Release();
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
  EXPECT_EQ(Received(h), (Lines{s1.Url(), s2.Url()}));
  EXPECT_EQ(s1.Connections(), 1);
}

// The user starts a single fetch exactly between receive-all's test of the
// fetch slot and its start of the next fetch. The main-thread poster of this
// test finds that moment: the sequencer's second routine after the end of
// the first fetch is the start of the next (the first is the slot test).
TEST(CheckThreadTest, SingleFetchInTheGapWaitsItsTurn) {
  FetchHarness h;
  FetchHttpServer s1({{Feed("u1")}}), s2({{Feed("u2")}}), single({{Feed("single")}});
  h.SetUrls({s1.Url(), s2.Url()});

  struct Queue {
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::pair<std::thread::id, Task>> tasks;
  } queue;
  SetMainThreadPoster([&queue](Task task) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.tasks.emplace_back(std::this_thread::get_id(), std::move(task));
    queue.queued.notify_one();
  });

  h.form().TimerTimer();
  std::thread::id sequencer;
  bool first_fetch_seen = false;
  bool first_fetch_ended = false;
  int sequencer_routines_after_end = 0;
  bool injected = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(injected && h.AllEnded()) && std::chrono::steady_clock::now() < deadline) {
    std::pair<std::thread::id, Task> next;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      if (!queue.queued.wait_for(lock, milliseconds(5), [&] { return !queue.tasks.empty(); })) {
        continue;
      }
      next = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    if (sequencer == std::thread::id()) sequencer = next.first;  // CollectURLs comes first
    if (first_fetch_ended && next.first == sequencer && ++sequencer_routines_after_end == 2 &&
        !injected) {
      h.form().ReceiveURLClick(ReceiveMenuItem{single.Url(), 0});
      injected = true;
    }
    next.second();
    if (h.form().fetchThread != nullptr) first_fetch_seen = true;
    if (first_fetch_seen && h.form().fetchThread == nullptr) first_fetch_ended = true;
  }
  SetMainThreadPoster(nullptr);
  ASSERT_TRUE(injected);
  ASSERT_TRUE(h.AllEnded());

  EXPECT_EQ(Received(h), (Lines{s1.Url(), single.Url(), s2.Url()}));
  EXPECT_EQ(h.menus, Sequential(3));
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "u1\r\nsingle\r\nu2\r\n");
}

}  // namespace
}  // namespace haldwick
