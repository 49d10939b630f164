#include "platform/event_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <exception>
#include <utility>

#include "platform/event_loop_os.h"
#include "platform/main_loop_wake.h"
#include "platform/notice.h"
#include "platform/timer.h"

namespace haldwick {

using event_loop_os::Clock;
using event_loop_os::RunShowingFailure;

namespace {

// How often RunUntil tests its condition when nothing else wakes it: often
// enough for tests that watch another thread, rare enough to cost nothing.
constexpr auto kRunUntilPollInterval = std::chrono::milliseconds(5);

// Set where a signal is caught, cleared by the loop; lock-free, so safe in a
// signal handler.
std::array<std::atomic<bool>, NSIG> signal_pending;
std::atomic<bool> any_signal_pending{false};
std::array<Task, NSIG> signal_handlers;  // main thread only

void RunCaughtSignals() {
  if (!any_signal_pending.exchange(false)) return;
  for (int n = 1; n < NSIG; ++n) {
    if (!signal_pending[n].exchange(false)) continue;
    Task handler = signal_handlers[n];  // a copy: the handler may replace itself
    if (handler) RunShowingFailure(handler);
  }
  event_loop_os::CaughtSignalsHandled();
}

void Dispatch() {
  RunCaughtSignals();
  // A routine that throws stops one run; the next run takes the rest.
  while (!RunShowingFailure([] { RunPendingMainThreadTasks(); })) {
  }
  RunShowingFailure([] { FireDueTimers(Clock::now()); });
}

}  // namespace

void event_loop_os::NoteCaughtSignal(int signal_number) noexcept {
  signal_pending[signal_number].store(true);
  any_signal_pending.store(true);
  WakeMainLoop();
}

void event_loop_os::SetCaughtSignalHandler(int signal_number, Task handler) {
  signal_handlers[signal_number] = std::move(handler);
}

bool event_loop_os::RunShowingFailure(const Task& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  } catch (...) {
    ShowNotice("Unexpected failure.");
  }
  return false;
}

void EventLoop::Run() { RunLoop(Clock::time_point::max(), nullptr); }

bool EventLoop::RunFor(std::chrono::milliseconds duration) {
  return RunLoop(Clock::now() + duration, nullptr);
}

bool EventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  RunLoop(Clock::now() + timeout, &done);
  return done();
}

void EventLoop::Quit() {
  quit_.store(true);
  WakeMainLoop();
}

bool EventLoop::RunLoop(Clock::time_point deadline, const std::function<bool()>* done) {
  MainLoopWakeFd();  // made before the first wait, so that no wake-up is lost
  for (;;) {
    Dispatch();
    if (quit_.exchange(false)) return false;
    if (done && (*done)()) return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    Clock::time_point until = deadline;
    if (auto due = NextTimerDue()) until = std::min(until, *due);
    if (done) until = std::min(until, now + kRunUntilPollInterval);
    event_loop_os::WaitForWake(now, until);
  }
}

}  // namespace haldwick
