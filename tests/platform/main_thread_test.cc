/*
 * Checks how work is handed from worker threads to the main thread: CallOnMainThread waits until
 * its routine has run or been dropped, PostToMainThread just queues. Routines wait in a built-in
 * queue that RunPendingMainThreadTasks or the event loop empties, or go to a hook set with
 * SetMainThreadPoster. The test thread takes the main role in SetUp, so a test whose worker waits
 * in a call has to keep the routines running before it joins that worker, or both would wait for
 * ever.
 */
#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/event_loop.h"

namespace haldwick {
namespace {

constexpr auto kLimit = std::chrono::seconds(10);

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeMainThread();
    RunPendingMainThreadTasks();  // nothing left over from another test
  }
  // A hook may refer to a test's locals, so the built-in queue is put back before they could be
  // used again.
  void TearDown() override { SetMainThreadPoster(nullptr); }

  EventLoop loop_;
};

TEST_F(MainThreadTest, CallsFromWorkersRunOneAtATimeOnTheMainThread) {
  constexpr int kWorkers = 4;
  constexpr int kCallsEach = 50;
  int counter = 0;  // plain: only the main thread may touch it
  std::atomic<int> off_main{0};
  std::atomic<int> returned_early{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kCallsEach; ++i) {
        // A local captured by reference, which works because the call does not return before the
        // routine has finished with it.
        bool ran = false;
        CallOnMainThread([&] {
          if (!IsMainThread()) ++off_main;
          ++counter;
          ran = true;
        });
        if (!ran) ++returned_early;  // the call must wait for the routine
      }
      ++finished;
    });
  }
  // This loop runs the workers' calls, so it has to come before the joins; 4 workers with 50 calls
  // each make the 200 expected below.
  bool in_time = loop_.RunUntil([&] { return finished.load() == kWorkers; }, kLimit);
  for (std::thread& t : workers) t.join();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(counter, 200);
  EXPECT_EQ(off_main.load(), 0);
  EXPECT_EQ(returned_early.load(), 0);
}

TEST_F(MainThreadTest, CallRethrowsWhatTheRoutineThrew) {
  std::string merror_text, runtime_text, other;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      CallOnMainThread([] { throw MError("Recv Line Error."); });
    } catch (const MError& e) {
      merror_text = e.what();
    }
    try {
      CallOnMainThread([] { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& e) {
      runtime_text = e.what();
    }
    try {
      // An exception that is not derived from std::exception has to cross the threads with its
      // type and value too.
      CallOnMainThread([] { throw 7; });
    } catch (int n) {
      other = std::to_string(n);
    }
    finished = true;
  });
  bool in_time = loop_.RunUntil([&] { return finished.load(); }, kLimit);
  worker.join();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(merror_text, "Recv Line Error.");
  EXPECT_EQ(runtime_text, "disk full");
  EXPECT_EQ(other, "7");
}

TEST_F(MainThreadTest, CallOnTheMainThreadRunsAtOnce) {
  bool ran = false;
  CallOnMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(RunPendingMainThreadTasks(), 0u);  // nothing was queued
  EXPECT_THROW(CallOnMainThread([] { throw MError("Bind Error."); }), MError);
}

TEST_F(MainThreadTest, PostedRoutinesRunInOrderOnTheMainThread) {
  std::vector<int> order;
  std::thread poster([&] {
    // i is copied because the routines run after this loop has ended; order is shared by reference
    // and is changed on the main thread alone.
    for (int i = 0; i < 5; ++i) PostToMainThread([&order, i] { order.push_back(i); });
  });
  poster.join();
  EXPECT_TRUE(order.empty());  // posting never runs anything itself
  EXPECT_EQ(RunPendingMainThreadTasks(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The Qt window's poster queues routines on its own event loop; here a plain
// queue stands in for that loop.
class ForeignLoop {
 public:
  void Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  int RunAll() {
    int ran = 0;
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the mutex released, so a task may post another one without blocking on it.
      task();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
};

TEST_F(MainThreadTest, PosterHookCarriesCallsAndEarlierPosts) {
  std::vector<std::string> order;
  PostToMainThread([&] { order.push_back("early 1"); });
  PostToMainThread([&] { order.push_back("early 2"); });

  ForeignLoop foreign;
  SetMainThreadPoster([&](Task task) { foreign.Post(std::move(task)); });
  EXPECT_EQ(RunPendingMainThreadTasks(), 0u) << "the early posts moved to the poster";

  std::atomic<bool> finished{false};
  bool call_on_main = false;
  std::thread worker([&] {
    CallOnMainThread([&] {
      call_on_main = IsMainThread();
      order.push_back("call");
    });
    finished = true;
  });
  // The hook bypasses the built-in queue, so this thread has to empty the foreign loop itself, or
  // the worker would stay in its call; the deadline bounds the wait.
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    foreign.RunAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(order, (std::vector<std::string>{"early 1", "early 2", "call"}));
  EXPECT_TRUE(call_on_main);
  EXPECT_EQ(RunPendingMainThreadTasks(), 0u);

  SetMainThreadPoster(nullptr);  // back to the built-in queue
  PostToMainThread([&] { order.push_back("built-in"); });
  EXPECT_EQ(foreign.RunAll(), 0);
  EXPECT_EQ(RunPendingMainThreadTasks(), 1u);
}

TEST_F(MainThreadTest, RoutineDroppedUnrunFreesTheCaller) {
  // The hook destroys the task unrun, which breaks the promise behind the call; the caller then
  // gets std::future_error instead of waiting for ever.
  SetMainThreadPoster([](Task) {});  // a loop that is already gone
  // Called from another thread because on the main thread the routine would run at once and not
  // reach the hook.
  std::future<bool> broke = std::async(std::launch::async, [] {
    try {
      CallOnMainThread([] {});
    } catch (const std::future_error&) {
      return true;
    }
    return false;
  });
  ASSERT_EQ(broke.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(broke.get());
}

}  // namespace
}  // namespace haldwick
