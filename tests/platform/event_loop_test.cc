#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/error.h"
#include "platform/main_thread.h"
#include "platform/notice.h"
#include "platform/timer.h"

namespace haldwick {
namespace {

// The CPU time this process has used, in milliseconds. Windows' clock()
// counts wall time, so there the system is asked.
double CpuMilliseconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns ticks
#else
  return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

using std::chrono::milliseconds;
constexpr auto kLimit = std::chrono::seconds(10);

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeMainThread();
    RunPendingMainThreadTasks();
  }

  EventLoop loop_;
};

TEST_F(EventLoopTest, QuitEndsTheLoopFromAnyThread) {
  // From a posted routine.
  PostToMainThread([&] { loop_.Quit(); });
  EXPECT_FALSE(loop_.RunFor(kLimit)) << "a posted Quit";

  // From another thread while the loop sleeps.
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(20));
    loop_.Quit();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop_.RunFor(kLimit)) << "a Quit from another thread";
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
  other.join();

  // Before the loop runs: Run returns once the queue is empty.
  bool queued_ran = false;
  PostToMainThread([&] { queued_ran = true; });
  loop_.Quit();
  loop_.Run();
  EXPECT_TRUE(queued_ran);

  // A Quit is used up by the run it ended.
  EXPECT_TRUE(loop_.RunFor(milliseconds(10)));
}

#ifdef _WIN32
// The C library's own signals: Windows has no SIGUSR1, and raise() of one
// of these runs its handler as on POSIX.
constexpr int kSpareSignal = SIGTERM;
#else
constexpr int kSpareSignal = SIGUSR1;
#endif

EventLoop* signalled_loop = nullptr;
extern "C" void QuitOnSignal(int) { signalled_loop->Quit(); }

TEST_F(EventLoopTest, QuitIsSafeInsideASignalHandler) {
  signalled_loop = &loop_;
  auto previous = std::signal(kSpareSignal, QuitOnSignal);
  // raise() runs the handler on the raising thread, while the loop sleeps.
  std::thread other([] {
    std::this_thread::sleep_for(milliseconds(20));
    std::raise(kSpareSignal);
  });
  EXPECT_FALSE(loop_.RunFor(kLimit));
  other.join();
  std::signal(kSpareSignal, previous);
  signalled_loop = nullptr;
}

TEST_F(EventLoopTest, CaughtSignalRunsItsHandlerOnTheMainThread) {
#ifdef _WIN32
  GTEST_SKIP() << "HandleSignal takes the console's control events on Windows, and a test run "
                  "under Wine has no console to send them";
#else
  int runs = 0;
  bool on_main = false;
  HandleSignal(SIGUSR2, [&] {
    ++runs;
    on_main = IsMainThread();
  });

  // Arrivals while the loop is not running are taken together.
  std::raise(SIGUSR2);
  std::raise(SIGUSR2);
  std::raise(SIGUSR2);
  EXPECT_EQ(runs, 0) << "nothing runs inside the signal handler";
  loop_.RunFor(milliseconds(10));
  EXPECT_EQ(runs, 1);

  std::thread other([] {
    std::this_thread::sleep_for(milliseconds(20));
    std::raise(SIGUSR2);
  });
  EXPECT_TRUE(loop_.RunUntil([&] { return runs == 2; }, kLimit));
  other.join();
  EXPECT_TRUE(on_main);

  HandleSignal(SIGUSR2, nullptr);
#endif
}

TEST_F(EventLoopTest, SignalsThatCannotBeCaughtAreRefused) {
#ifdef _WIN32
  // Only the console's control events stand for signals there.
  for (int number : {0, -1, 100000, SIGSEGV, SIGFPE}) {
#else
  for (int number : {0, -1, 100000, SIGKILL, SIGSTOP}) {
#endif
    std::string text = "no error";
    try {
      HandleSignal(number, [] {});
    } catch (const MError& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "Signal Error.") << "signal " << number;
  }
}

TEST_F(EventLoopTest, FailingRoutineIsShownAndTheLoopGoesOn) {
  std::vector<std::string> notices;
  NoticeSink previous = SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
  bool later_ran = false;
  PostToMainThread([] { throw MError("Bind Error."); });
  PostToMainThread([&] { later_ran = true; });
  Timer timer;
  int ticks = 0;
  timer.SetOnTimer([&] {
    ++ticks;
    throw MError("Accept Error.");
  });
  timer.SetInterval(1);
  timer.SetEnabled(true);
  bool in_time = loop_.RunUntil([&] { return later_ran && ticks >= 2; }, kLimit);
  SetNoticeSink(previous);
  EXPECT_TRUE(in_time);
  ASSERT_GE(notices.size(), 3u);
  EXPECT_EQ(notices[0], "Bind Error.");
  EXPECT_EQ(notices[1], "Accept Error.");
}

TEST_F(EventLoopTest, RunUntilWatchesOtherThreadsAndGivesUpAtTheLimit) {
  std::atomic<bool> flag{false};
  std::thread other([&] {
    std::this_thread::sleep_for(milliseconds(20));
    flag = true;  // no post: the loop must look on its own
  });
  EXPECT_TRUE(loop_.RunUntil([&] { return flag.load(); }, kLimit));
  other.join();

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop_.RunUntil([] { return false; }, milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

TEST_F(EventLoopTest, IdleLoopSleepsInsteadOfSpinning) {
  // An armed timer far away: the loop must sleep towards its due time too.
  Timer distant;
  distant.SetInterval(60000);
  distant.SetEnabled(true);
  const double cpu_before = CpuMilliseconds();
  auto wall_before = std::chrono::steady_clock::now();
  loop_.RunFor(milliseconds(300));
  const double cpu_ms = CpuMilliseconds() - cpu_before;
  EXPECT_GE(std::chrono::steady_clock::now() - wall_before, milliseconds(300));
  EXPECT_LT(cpu_ms, 60.0) << "the idle loop used " << cpu_ms << " ms of CPU in 300 ms";
}

}  // namespace
}  // namespace haldwick
