// The store of a large feed runs on the fetch worker's thread: the window's
// thread answers a call posted to it while the store runs. A check that the
// window stays responsive, not a measure of speed (bench/ has those).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "platform/main_thread.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::FeedRecord;
using testing::FetchHarness;
using testing::FetchHttpServer;
using testing::OkResponse;

TEST(StoreOnWorkerTest, MainThreadAnswersAPingWithin50msDuringA10000MessageStore) {
  constexpr int kMessages = 10000;
  std::string feed;
  for (int i = 0; i < kMessages; ++i) {
    feed += FeedRecord("id-" + std::to_string(i), {"Subject: " + std::to_string(i), "", "body"});
  }
  FetchHarness h(std::chrono::seconds(60));
  FetchHttpServer server({{OkResponse(feed)}});
  TForm1& form = h.form();

  // The pinger posts a call to the main thread and notes how long it took
  // to run there, again and again while the store holds the mailbox.
  std::atomic<bool> done{false};
  std::atomic<int> pings_during_store{0};
  std::atomic<long long> worst_us{0};
  std::thread pinger([&] {
    while (!done) {
      const bool storing = form.storeActive.load();
      const Clock::time_point posted = Clock::now();
      auto answered = std::make_shared<std::promise<void>>();
      std::future<void> answer = answered->get_future();
      PostToMainThread([&, posted, answered] {
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
        if (storing && form.storeActive.load()) {
          ++pings_during_store;
          worst_us = std::max(worst_us.load(), us);
        }
        answered->set_value();
      });
      // Answered, or the test is over and the main loop no longer runs.
      while (answer.wait_for(milliseconds(100)) != std::future_status::ready && !done) {
      }
      std::this_thread::sleep_for(milliseconds(5));  // the pinger's own pace
    }
  });

  ASSERT_TRUE(form.StartFetch(server.Url()));
  const bool stored = h.RunUntil(
      [&] { return h.MemoWithoutTimes().size() > 0 && form.fetchThread == nullptr; },
      std::chrono::seconds(240));
  done = true;
  pinger.join();
  // A ping posted last may still be queued; it runs here, while the
  // variables it uses still exist.
  h.RunFor(milliseconds(20));
  ASSERT_TRUE(stored);
  const std::vector<std::string> memo = h.MemoWithoutTimes();
  EXPECT_NE(std::find(memo.begin(), memo.end(), " " + std::to_string(kMessages) + " Messages."),
            memo.end());
  EXPECT_GT(pings_during_store.load(), 5) << "the store was over before the pings could tell";
  EXPECT_LT(worst_us.load(), 50000) << "the main thread was held for " << worst_us.load() << " us";
}

}  // namespace
}  // namespace haldwick
