// A timer on the main thread, as the window's Timer and POP3STimer need it.
//
// Switching a timer on, or giving it another interval, starts its countdown
// afresh; setting the value it already has changes nothing (a running
// countdown keeps counting). While it is enabled with an interval above 0 it
// fires every interval; an interval of 0 (or below) never fires. Ticks that
// fall due while the main thread is busy are merged into one, as window
// timers do: a late timer fires once and then counts a whole interval again.
// An interval longer than kMaxTimerIntervalMs counts as that.
//
// Who counts is a TimerBackend: by default the built-in one that EventLoop
// (haldwickd, tests) drives; the Qt window installs one built on QTimer.
#ifndef HALDWICK_PLATFORM_TIMER_H_
#define HALDWICK_PLATFORM_TIMER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace haldwick {

// About 24.8 days: the longest period window-system timers (and QTimer's int
// milliseconds) can hold; longer receive intervals are cut to it.
constexpr std::int64_t kMaxTimerIntervalMs = 2147483647;

// Counts down for timers. Main thread only; every `tick` runs on the main
// thread. A tick may start and cancel timers, its own included: a backend
// keeps a tick's function alive until that tick has returned.
class TimerBackend {
 public:
  using TimerId = std::uint64_t;  // never 0

  virtual ~TimerBackend() = default;

  // Calls `tick` every `interval` (1 to kMaxTimerIntervalMs) from now on,
  // until Cancel.
  virtual TimerId StartRepeating(std::chrono::milliseconds interval,
                                 std::function<void()> tick) = 0;
  // Ends the timer `id`; an id that has already ended is ignored.
  virtual void Cancel(TimerId id) = 0;
};

// Makes `backend` count for timers switched on from now on (not owned; it
// must outlive them); null restores the built-in backend. Main thread.
void SetTimerBackend(TimerBackend* backend);
TimerBackend& CurrentTimerBackend();

// The built-in backend, driven by whoever runs the main loop (EventLoop).
// FireDueTimers runs every tick due at `now`, each timer at most once, and
// returns how many ran. NextTimerDue is the earliest time a tick falls due,
// or nullopt when no built-in timer runs. Main thread only.
TimerBackend& BuiltInTimerBackend();
std::size_t FireDueTimers(std::chrono::steady_clock::time_point now);
std::optional<std::chrono::steady_clock::time_point> NextTimerDue();

class Timer {
 public:
  using Callback = std::function<void()>;

  // Disabled, interval 0, no callback.
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Main thread only.
  void SetEnabled(bool enabled);
  void SetInterval(std::int64_t interval_ms);
  // Changing the callback does not touch the countdown; an empty callback
  // lets the ticks pass without effect. The callback may change or destroy
  // this timer.
  void SetOnTimer(Callback on_timer);

  bool Enabled() const { return enabled_; }
  std::int64_t Interval() const { return interval_ms_; }
  // Whether a countdown runs now (enabled with an interval above 0).
  bool Running() const { return id_ != 0; }

 private:
  void Restart();
  void Stop();
  void Tick();

  bool enabled_ = false;
  std::int64_t interval_ms_ = 0;
  Callback on_timer_;
  TimerBackend* backend_ = nullptr;  // the backend that counts id_
  TimerBackend::TimerId id_ = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_TIMER_H_
