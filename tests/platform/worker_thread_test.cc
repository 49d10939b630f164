/*
 * Runs scripted workers through their whole life and checks what they did and in which order. The
 * fixture makes the test thread the main thread; a test starts a worker with WorkerThread::Start,
 * then drives an event loop until the worker's destructor has written "deleted" in a journal. That
 * entry comes last, so once it is there the other entries are complete and the body no longer
 * touches the locals it captured. A test must therefore wait for it before it returns.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/main_thread.h"

namespace haldwick {
namespace {

// Bounds the waits, so a worker that never ends fails its test instead of hanging the run.
constexpr auto kLimit = std::chrono::seconds(10);

// What the workers of a test did, in order, from whichever thread.
class Journal {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy taken under the lock, so the caller can compare it while workers go on adding.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Has(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& e : events_) {
      if (e == event) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A worker whose body and last act the test supplies; its destructor writes
// "deleted" in the journal.
class ScriptedWorker : public WorkerThread {
 public:
  using Body = std::function<void(ScriptedWorker&)>;
  using WorkerThread::Synchronize;

  bool StopRequested() const { return Terminated(); }
  // Turns the stored exception back into text by throwing it again: a null pointer gives "none", a
  // runtime_error("out of memory") gives "out of memory", and a thrown 42 ends in the last branch.
  std::string FailureText() const {
    if (!FatalException()) return "none";
    try {
      std::rethrow_exception(FatalException());
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "not a std::exception";
    }
  }
  Journal& journal() { return journal_; }

 protected:
  // The constructor is protected, so tests can only create a worker through WorkerThread::Start,
  // which needs this friendship to reach it.
  friend class WorkerThread;
  ScriptedWorker(Journal& journal, Body body, Body finish = {})
      : journal_(journal), body_(std::move(body)), finish_(std::move(finish)) {}
  ~ScriptedWorker() override { journal_.Add("deleted"); }

  void Execute() override { body_(*this); }
  void Finish() override {
    // Written before finish_ runs, so a last act that throws still leaves this line in the
    // journal.
    journal_.Add("finish, failure: " + FailureText());
    if (finish_) finish_(*this);
  }

 private:
  // Held by reference: the journal must outlive the worker, whose destructor still writes to it.
  Journal& journal_;
  Body body_;
  Body finish_;
};

class WorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeMainThread();
    // Runs what an earlier test may have left queued, so that it cannot run in the middle of this
    // one.
    RunPendingMainThreadTasks();
  }
  bool RunUntilDeleted() {
    return loop_.RunUntil([&] { return journal_.Has("deleted"); }, kLimit);
  }

  EventLoop loop_;
  Journal journal_;
};

TEST_F(WorkerThreadTest, BodyRunsAtOnceAndTheWorkerDeletesItself) {
  std::thread::id body_thread;
  WorkerThread::Start<ScriptedWorker>(journal_, [&](ScriptedWorker& w) {
    // A plain variable is enough: the write comes before the journal's lock is taken for "body",
    // and the test reads it only after taking the same lock.
    body_thread = std::this_thread::get_id();
    w.journal().Add("body");
  });
  ASSERT_TRUE(RunUntilDeleted());
  EXPECT_EQ(journal_.Events(),
            (std::vector<std::string>{"body", "finish, failure: none", "deleted"}));
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

// The body must meet the most-derived object complete, even when that
// object's constructor takes its time.
class SlowToBuildWorker final : public ScriptedWorker {
 private:
  friend class WorkerThread;
  // The lambda captures `this` while the base is being built, before ready_ exists. That works
  // only because the body is not called until construction is over.
  explicit SlowToBuildWorker(Journal& journal)
      : ScriptedWorker(journal, [this](ScriptedWorker&) {
          this->journal().Add(ready_ ? "body saw a whole object" : "body saw half an object");
        }) {
    // Widens the gap in which a body started too early would still find ready_ false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready_ = true;
  }
  bool ready_ = false;  // plain: the body may only read it once Start is done
};

TEST_F(WorkerThreadTest, BodyStartsOnlyAfterTheWholeObjectIsBuilt) {
  WorkerThread::Start<SlowToBuildWorker>(journal_);
  ASSERT_TRUE(RunUntilDeleted());
  EXPECT_TRUE(journal_.Has("body saw a whole object"));
}

TEST_F(WorkerThreadTest, StopRequestEndsABodyThatWatchesIt) {
  std::atomic<bool> looping{false};
  ScriptedWorker* worker = WorkerThread::Start<ScriptedWorker>(journal_, [&](ScriptedWorker& w) {
    looping = true;
    // A stop that never arrives ends the loop at the deadline and is journalled, so the thread
    // does not spin for ever.
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!w.StopRequested() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    w.journal().Add(w.StopRequested() ? "saw the stop" : "never saw the stop");
  });
  // The worker cannot end before this test lets it, so `worker` is valid.
  ASSERT_TRUE(loop_.RunUntil([&] { return looping.load(); }, kLimit));
  EXPECT_FALSE(worker->Terminated());
  worker->Terminate();
  ASSERT_TRUE(RunUntilDeleted());
  EXPECT_TRUE(journal_.Has("saw the stop"));
}

TEST_F(WorkerThreadTest, UnexpectedFailuresEndTheWorkerNotTheProcess) {
  struct Case {
    const char* name;
    ScriptedWorker::Body body;
    ScriptedWorker::Body finish;
    const char* finish_event;
  };
  const std::vector<Case> cases = {
      {"std::exception in the body",
       [](ScriptedWorker&) { throw std::runtime_error("out of memory"); },
       {},
       "finish, failure: out of memory"},
      {"other exception in the body",
       [](ScriptedWorker&) { throw 42; },
       {},
       "finish, failure: not a std::exception"},
      {"exception in the last act", [](ScriptedWorker&) {},
       [](ScriptedWorker&) { throw std::logic_error("late"); }, "finish, failure: none"},
  };
  for (const Case& c : cases) {
    // A journal for each case, as a "deleted" left by the case before would end the wait at once.
    Journal journal;
    WorkerThread::Start<ScriptedWorker>(journal, c.body, c.finish);
    ASSERT_TRUE(loop_.RunUntil([&] { return journal.Has("deleted"); }, kLimit)) << c.name;
    // The bodies write nothing, so two entries are the whole list. In the third case the finish
    // line precedes the throw, and "deleted" must still follow.
    EXPECT_EQ(journal.Events(), (std::vector<std::string>{c.finish_event, "deleted"})) << c.name;
  }
}

// The window's pattern: the main thread holds the worker's handle, and the
// worker's last main-thread call clears it.
TEST_F(WorkerThreadTest, LastMainThreadCallClearsTheHandle) {
  ScriptedWorker* handle = nullptr;  // main thread only
  bool cleared_on_main = false;
  std::atomic<int> calls{0};
  handle = WorkerThread::Start<ScriptedWorker>(
      journal_,
      [&](ScriptedWorker& w) {
        w.Synchronize([&] { ++calls; });
        w.Synchronize([&] { ++calls; });
      },
      [&](ScriptedWorker& w) {
        w.Synchronize([&] {
          // Runs on the main thread once the loop turns, by which time the assignment from Start
          // is done, so the handle can be compared with the worker.
          cleared_on_main = IsMainThread() && handle == &w;
          handle = nullptr;
        });
      });
  ASSERT_TRUE(RunUntilDeleted());
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(cleared_on_main);
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace haldwick
