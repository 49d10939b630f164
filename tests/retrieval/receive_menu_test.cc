// The main window's receiving operations on plain state: the URL items of
// the receive menu, the receive timer at start-up, and the guards that keep
// a second fetch from starting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_receive.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"

namespace haldwick {
namespace {

using testing::FeedRecord;
using testing::FetchHarness;
using testing::FetchHttpServer;
using testing::OkResponse;

TEST(ReceiveMenuTest, UrlItemsFollowTheListWithNineShortcuts) {
  FetchHarness h;
  std::vector<std::string> urls;
  for (int i = 1; i <= 12; ++i) urls.push_back("http://h/cgi?n=" + std::to_string(i) + "&a=b");
  h.SetUrls(urls);
  const std::vector<ReceiveMenuItem>& items = h.form().ReceiveMenuItems();
  ASSERT_EQ(items.size(), 12u);
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(items[k].caption, urls[k]) << k;  // the "&" unescaped
    EXPECT_EQ(items[k].shortcut_digit, k < 9 ? k + 1 : 0) << k;
  }
  // Rebuilt from a shorter list: the items of deleted URLs are gone.
  h.SetUrls({"http://h/only"});
  ASSERT_EQ(h.form().ReceiveMenuItems().size(), 1u);
  EXPECT_EQ(h.form().ReceiveMenuItems()[0].caption, "http://h/only");
  EXPECT_EQ(h.form().ReceiveMenuItems()[0].shortcut_digit, 1);
  h.SetUrls({});
  EXPECT_TRUE(h.form().ReceiveMenuItems().empty());
}

TEST(ReceiveMenuTest, TimerIntervalFromMinutes) {
  struct Case {
    std::int32_t minutes;
    int ms;
  };
  const Case cases[] = {
      {0, 0},
      {-5, 0},
      {1, 60000},
      {10, 600000},
      {35791, 2147460000},
      {35792, 2147483647},  // longer than a timer holds: cut
      {2147483647, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceiveTimerIntervalMs(c.minutes), c.ms) << c.minutes;
}

TEST(ReceiveMenuTest, StartUpReceivesAtOnceOnlyWithTheTimer) {
  struct Case {
    bool use_timer;
    std::int32_t interval;
    bool receives;
    bool timer_on_after;
  };
  const Case cases[] = {
      {false, 10, false, false},
      {true, 10, true, true},
      {true, 0, true, true},  // on, but an interval of 0 never fires
  };
  for (const Case& c : cases) {
    FetchHarness h;
    FetchHttpServer server({{OkResponse(FeedRecord("s1", {"x"}))}});
    h.form().settings.UseTimer = c.use_timer;
    h.form().settings.interval = c.interval;
    h.SetUrls({server.Url()});
    StartReceiveTimer(h.form());
    EXPECT_EQ(h.form().Timer(FormTimer::Timer).interval_ms, c.interval * 60000) << c.interval;
    EXPECT_EQ(h.form().checkThread != nullptr, c.receives) << c.use_timer;
    ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
    EXPECT_EQ(server.Connections(), c.receives ? 1 : 0) << c.use_timer;
    EXPECT_EQ(h.form().Timer(FormTimer::Timer).enabled, c.timer_on_after) << c.use_timer;
  }
}

TEST(ReceiveMenuTest, NoFetchWhileTheReceiveMenuIsOff) {
  FetchHarness h;
  FetchHttpServer server({{OkResponse("")}});
  h.form().SetMenuEnabled(MenuItem::ReceiveMenu, false);
  h.form().ReceiveURLClick(ReceiveMenuItem{server.Url(), 1});
  EXPECT_EQ(h.form().fetchThread, nullptr);
  h.form().SetMenuEnabled(MenuItem::ReceiveMenu, true);
  h.form().ReceiveURLClick(ReceiveMenuItem{server.Url(), 1});
  EXPECT_NE(h.form().fetchThread, nullptr);
  ASSERT_TRUE(h.RunUntil([&] { return h.AllEnded(); }));
  EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace haldwick
