#include "platform/timer.h"

#include <map>
#include <utility>
#include <vector>

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;

class LoopTimerBackend final : public TimerBackend {
 public:
  TimerId StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override {
    TimerId id = ++last_id_;
    timers_[id] = Entry{interval, Clock::now() + interval, std::move(tick)};
    return id;
  }

  void Cancel(TimerId id) override { timers_.erase(id); }

  std::size_t FireDue(Clock::time_point now) {
    std::vector<TimerId> due;
    for (const auto& [id, entry] : timers_) {
      if (entry.due <= now) due.push_back(id);
    }
    std::size_t ran = 0;
    for (TimerId id : due) {
      // An earlier tick of this round may have cancelled or restarted it.
      auto it = timers_.find(id);
      if (it == timers_.end() || it->second.due > now) continue;
      Entry& entry = it->second;
      // Ticks missed while the main thread was busy merge into this one.
      entry.due += entry.interval;
      if (entry.due <= now) entry.due = now + entry.interval;
      // A copy: the tick may cancel its own timer, which drops the entry.
      std::function<void()> tick = entry.tick;
      ++ran;
      tick();
    }
    return ran;
  }

  std::optional<Clock::time_point> NextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, entry] : timers_) {
      if (!next || entry.due < *next) next = entry.due;
    }
    return next;
  }

 private:
  struct Entry {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::function<void()> tick;
  };

  TimerId last_id_ = 0;
  std::map<TimerId, Entry> timers_;
};

LoopTimerBackend& LoopBackend() {
  static LoopTimerBackend* backend = new LoopTimerBackend;  // lives to the end
  return *backend;
}

TimerBackend* current_backend = nullptr;  // main thread only; null: built-in

}  // namespace

void SetTimerBackend(TimerBackend* backend) { current_backend = backend; }

TimerBackend& CurrentTimerBackend() { return current_backend ? *current_backend : LoopBackend(); }

TimerBackend& BuiltInTimerBackend() { return LoopBackend(); }

std::size_t FireDueTimers(std::chrono::steady_clock::time_point now) {
  return LoopBackend().FireDue(now);
}

std::optional<std::chrono::steady_clock::time_point> NextTimerDue() {
  return LoopBackend().NextDue();
}

Timer::~Timer() { Stop(); }

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void Timer::SetInterval(std::int64_t interval_ms) {
  if (interval_ms == interval_ms_) return;
  interval_ms_ = interval_ms;
  Restart();
}

void Timer::SetOnTimer(Callback on_timer) { on_timer_ = std::move(on_timer); }

void Timer::Restart() {
  Stop();
  // A negative interval is no period at all; like 0 it never fires.
  if (!enabled_ || interval_ms_ <= 0) return;
  std::int64_t period = interval_ms_ < kMaxTimerIntervalMs ? interval_ms_ : kMaxTimerIntervalMs;
  backend_ = &CurrentTimerBackend();
  id_ = backend_->StartRepeating(std::chrono::milliseconds(period), [this] { Tick(); });
}

void Timer::Stop() {
  if (id_ == 0) return;
  backend_->Cancel(id_);
  id_ = 0;
  backend_ = nullptr;
}

void Timer::Tick() {
  // A copy: the callback may replace itself or destroy this timer.
  Callback on_timer = on_timer_;
  if (on_timer) on_timer();
}

}  // namespace haldwick
