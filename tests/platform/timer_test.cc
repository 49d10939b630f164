/*
 * Checks when a repeating timer's countdown starts, restarts, stops and fires, mostly without
 * waiting: the tests read the next due time from NextTimerDue and hand chosen moments to
 * FireDueTimers. Timers and their backend are shared by the whole process, so the fixture puts the
 * built-in backend back around each test and refuses to start while a timer is still due. One test
 * runs timers in real time through an EventLoop, and another installs a backend that records its
 * calls and whose ticks the test runs by hand.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/main_thread.h"

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BecomeMainThread();
    SetTimerBackend(nullptr);
    // A fatal failure in SetUp makes gtest skip the test body, so a leftover timer cannot distort
    // the due times a test reads.
    ASSERT_FALSE(NextTimerDue()) << "a timer of another test still runs";
  }
  // A backend installed by a test is a local of its body and is gone by now, so the pointer to it
  // must be dropped before another timer starts.
  void TearDown() override { SetTimerBackend(nullptr); }
};

// Each row sets a timer up, waits a moment, makes one change and says what
// the countdown does: starts afresh, keeps counting, or stops.
enum class Then { kRestarts, kKeepsCounting, kStops };
struct ChangeCase {
  const char* name;
  bool enabled;
  std::int64_t interval_ms;
  std::function<void(Timer&)> change;
  Then then;
  // Counted from the moment of the change; the other outcomes leave it 0 and do not read it.
  std::int64_t new_period_ms;  // for kRestarts
};

TEST_F(TimerTest, ChangesRestartTheCountdownOnlyWhenAValueChanges) {
  // The last row asks for 35791 * 60000 * 2 = 4294920000 ms, more than a signed 32-bit number
  // holds, and expects the period to be held at 2147483647 ms. The std::int64_t factor keeps the
  // multiplication itself from overflowing an int.
  const std::vector<ChangeCase> cases = {
      {"switching on", false, 100, [](Timer& t) { t.SetEnabled(true); }, Then::kRestarts, 100},
      {"switching on again", true, 100, [](Timer& t) { t.SetEnabled(true); }, Then::kKeepsCounting,
       0},
      {"the same interval", true, 100, [](Timer& t) { t.SetInterval(100); }, Then::kKeepsCounting,
       0},
      {"a new interval", true, 100, [](Timer& t) { t.SetInterval(250); }, Then::kRestarts, 250},
      {"a new callback", true, 100, [](Timer& t) { t.SetOnTimer([] {}); }, Then::kKeepsCounting, 0},
      {"switching off", true, 100, [](Timer& t) { t.SetEnabled(false); }, Then::kStops, 0},
      {"interval 0", true, 100, [](Timer& t) { t.SetInterval(0); }, Then::kStops, 0},
      {"a negative interval", true, 100, [](Timer& t) { t.SetInterval(-60000); }, Then::kStops, 0},
      {"switching on with interval 0", false, 0, [](Timer& t) { t.SetEnabled(true); }, Then::kStops,
       0},
      {"an interval while off", false, 100, [](Timer& t) { t.SetInterval(250); }, Then::kStops, 0},
      {"an interval beyond 24.8 days", true, 100,
       [](Timer& t) { t.SetInterval(std::int64_t{35791} * 60000 * 2); }, Then::kRestarts,
       2147483647},
  };
  for (const ChangeCase& c : cases) {
    // A new timer for each row, destroyed at the end of the pass, so NextTimerDue can only report
    // the timer of this row.
    Timer timer;
    timer.SetInterval(c.interval_ms);
    timer.SetEnabled(c.enabled);
    std::optional<Clock::time_point> due_before = NextTimerDue();
    std::this_thread::sleep_for(milliseconds(2));  // so that a restart moves the due time

    // The restart happens at some moment between `before` and `after`, so the new due time must
    // lie between those two plus the period. This needs no tolerance, however slow the machine is.
    Clock::time_point before = Clock::now();
    c.change(timer);
    Clock::time_point after = Clock::now();
    std::optional<Clock::time_point> due = NextTimerDue();

    switch (c.then) {
      case Then::kRestarts:
        ASSERT_TRUE(due) << c.name;
        EXPECT_GE(*due, before + milliseconds(c.new_period_ms)) << c.name;
        EXPECT_LE(*due, after + milliseconds(c.new_period_ms)) << c.name;
        EXPECT_TRUE(timer.Running()) << c.name;
        break;
      case Then::kKeepsCounting:
        ASSERT_TRUE(due_before) << c.name;
        ASSERT_TRUE(due) << c.name;
        // Exact equality is meant: a restart would have moved the due time by at least the 2 ms
        // slept above.
        EXPECT_EQ(*due, *due_before) << c.name;
        break;
      case Then::kStops:
        EXPECT_FALSE(due) << c.name;
        EXPECT_FALSE(timer.Running()) << c.name;
        break;
    }
  }
}

TEST_F(TimerTest, FiresEveryIntervalAndMergesLateTicks) {
  Timer timer;
  int ticks = 0;
  timer.SetOnTimer([&] { ++ticks; });
  timer.SetInterval(100);
  timer.SetEnabled(true);
  // From here on time is only an argument: the test passes moments relative to `first` and never
  // sleeps.
  Clock::time_point first = *NextTimerDue();

  EXPECT_EQ(FireDueTimers(first - milliseconds(1)), 0u);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(FireDueTimers(first), 1u);
  EXPECT_EQ(FireDueTimers(first), 0u) << "one tick per due time";
  EXPECT_EQ(*NextTimerDue(), first + milliseconds(100)) << "the period does not drift";
  FireDueTimers(first + milliseconds(100));
  FireDueTimers(first + milliseconds(200));
  EXPECT_EQ(ticks, 3);

  // Five periods late: one tick, then a whole period from that moment.
  Clock::time_point late = first + milliseconds(750);
  // After the tick at +200 the next due time is +300, so those from +300 to +700 have passed by
  // +750. They give one tick together, and the next is due at +850, not at +800 as the old rhythm
  // would have it.
  EXPECT_EQ(FireDueTimers(late), 1u);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(*NextTimerDue(), late + milliseconds(100));

  timer.SetEnabled(false);
  EXPECT_EQ(FireDueTimers(late + std::chrono::hours(1)), 0u);
  EXPECT_EQ(ticks, 4);
}

TEST_F(TimerTest, CallbackMayChangeOrDestroyItsOwnTimer) {
  auto timer = std::make_unique<Timer>();
  Timer other;
  std::vector<std::string> events;
  timer->SetOnTimer([&] {
    events.push_back("first");
    // Replaces the callback that is running, whose captures are still used in the lines below, so
    // the timer has to keep the running function alive until it returns.
    timer->SetOnTimer([&] { events.push_back("second"); });
    other.SetInterval(5);
    other.SetEnabled(true);
  });
  other.SetOnTimer([&] {
    events.push_back("other");
    timer.reset();  // destroys a timer from inside another timer's tick
  });
  timer->SetInterval(10);
  timer->SetEnabled(true);
  Clock::time_point due = *NextTimerDue();
  FireDueTimers(due);
  // The expected events need `timer` to tick before `other` here; the other way round the reset
  // would come first and "second" would be missing.
  FireDueTimers(due + milliseconds(10));  // `other` fires too and destroys it
  EXPECT_EQ(timer, nullptr);
  other.SetOnTimer([&] {
    events.push_back("other, last");
    other.SetEnabled(false);  // stops itself inside its own tick
  });
  FireDueTimers(due + std::chrono::hours(2));
  FireDueTimers(due + std::chrono::hours(3));
  EXPECT_EQ(events, (std::vector<std::string>{"first", "second", "other", "other, last"}));
  EXPECT_FALSE(NextTimerDue());
}

TEST_F(TimerTest, EventLoopFiresTimersOnTheMainThread) {
  EventLoop loop;
  Timer timer;
  Timer never;  // interval 0
  int ticks = 0, never_ticks = 0;
  bool all_on_main = true;
  timer.SetOnTimer([&] {
    all_on_main = all_on_main && IsMainThread();
    // Switching off inside the tick must prevent a fourth one; the 30 ms run later leaves room for
    // about six more periods.
    if (++ticks == 3) timer.SetEnabled(false);
  });
  never.SetOnTimer([&] { ++never_ticks; });
  timer.SetInterval(5);
  timer.SetEnabled(true);
  never.SetEnabled(true);
  EXPECT_TRUE(loop.RunUntil([&] { return ticks == 3; }, std::chrono::seconds(10)));
  loop.RunFor(milliseconds(30));
  EXPECT_EQ(ticks, 3) << "switched off in its third tick";
  EXPECT_EQ(never_ticks, 0);
  EXPECT_TRUE(all_on_main);
}

// A stand-in for the Qt window's QTimer backend: it records what it is asked.
class RecordingBackend final : public TimerBackend {
 public:
  TimerId StartRepeating(milliseconds interval, std::function<void()> tick) override {
    TimerId id = ++last_;
    ticks[id] = std::move(tick);
    calls.push_back("start " + std::to_string(interval.count()));
    return id;
  }
  void Cancel(TimerId id) override {
    // Only an id that is still held is recorded, so cancelling the same one twice shows up once in
    // `calls`.
    if (ticks.erase(id) != 0) calls.push_back("cancel");
  }
  std::map<TimerId, std::function<void()>> ticks;
  std::vector<std::string> calls;

 private:
  TimerId last_ = 0;
};

TEST_F(TimerTest, AnotherBackendCountsTimersSwitchedOnAfterIt) {
  Timer early;  // runs on the built-in backend before the switch
  early.SetInterval(500);
  early.SetEnabled(true);

  // Declared before `timer`, so that `timer` is destroyed first, while its backend still exists.
  RecordingBackend backend;
  SetTimerBackend(&backend);
  Timer timer;
  int ticks = 0;
  timer.SetOnTimer([&] { ++ticks; });
  timer.SetInterval(500);
  timer.SetEnabled(true);
  // Must leave no trace in `calls`, as the value is unchanged, while the new interval below is a
  // cancel followed by a start.
  timer.SetEnabled(true);
  timer.SetInterval(60000);
  ASSERT_EQ(backend.ticks.size(), 1u);
  backend.ticks.begin()->second();
  backend.ticks.begin()->second();
  EXPECT_EQ(ticks, 2);
  timer.SetEnabled(false);
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"start 500", "cancel", "start 60000", "cancel"}));

  // The early timer stays with the backend that counts it.
  EXPECT_TRUE(NextTimerDue());
  early.SetEnabled(false);
  EXPECT_FALSE(NextTimerDue());
  // Still the four calls from before: switching `early` off did not reach this backend.
  EXPECT_EQ(backend.calls.size(), 4u);
}

}  // namespace
}  // namespace haldwick
