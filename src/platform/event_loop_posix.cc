#include "platform/event_loop.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <climits>
#include <exception>
#include <string>

#include "platform/error.h"
#include "platform/main_loop_wake.h"
#include "platform/notice.h"
#include "platform/timer.h"

namespace haldwick {
namespace {

using Clock = std::chrono::steady_clock;

// How often RunUntil tests its condition when nothing else wakes it: often
// enough for tests that watch another thread, rare enough to cost nothing.
constexpr auto kRunUntilPollInterval = std::chrono::milliseconds(5);
// How often a loop without its wake pipe looks for posted work.
constexpr int kNoPipePollMs = 50;

// Set by the signal handler, cleared by the loop; lock-free, so safe there.
std::array<std::atomic<bool>, NSIG> signal_pending;
std::atomic<bool> any_signal_pending{false};
std::array<Task, NSIG> signal_handlers;  // main thread only

extern "C" void CatchSignal(int signal_number) {
  signal_pending[signal_number].store(true);
  any_signal_pending.store(true);
  WakeMainLoop();
}

// Runs `body`; what it throws is shown the way a window's loop shows an
// unexpected failure, and the loop goes on.
template <typename Body>
bool Guarded(Body&& body) {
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

void RunCaughtSignals() {
  if (!any_signal_pending.exchange(false)) return;
  for (int n = 1; n < NSIG; ++n) {
    if (!signal_pending[n].exchange(false)) continue;
    Task handler = signal_handlers[n];  // a copy: the handler may replace itself
    if (handler) Guarded(handler);
  }
}

void Dispatch() {
  RunCaughtSignals();
  // A routine that throws stops one run; the next run takes the rest.
  while (!Guarded([] { RunPendingMainThreadTasks(); })) {
  }
  Guarded([] { FireDueTimers(Clock::now()); });
}

// Milliseconds until `until`, rounded up so that the loop never wakes just
// before a deadline and spins; -1 for no limit.
int PollTimeout(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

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
  pollfd wake{MainLoopWakeFd(), POLLIN, 0};
  for (;;) {
    Dispatch();
    if (quit_.exchange(false)) return false;
    if (done && (*done)()) return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    Clock::time_point until = deadline;
    if (auto due = NextTimerDue()) until = std::min(until, *due);
    if (done) until = std::min(until, now + kRunUntilPollInterval);
    if (wake.fd >= 0) {
      poll(&wake, 1, PollTimeout(now, until));
    } else {
      // No wake pipe (no descriptors were left): look for work now and then.
      int timeout = PollTimeout(now, until);
      if (timeout < 0 || timeout > kNoPipePollMs) timeout = kNoPipePollMs;
      poll(nullptr, 0, timeout);
    }
    DrainMainLoopWake();
  }
}

void HandleSignal(int signal_number, Task handler) {
  if (signal_number <= 0 || signal_number >= NSIG) throw MError("Signal Error.");
  MainLoopWakeFd();  // the handler needs the pipe before the first signal
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler ? CatchSignal : SIG_DFL;
  signal_handlers[signal_number] = std::move(handler);
  if (sigaction(signal_number, &action, nullptr) != 0) {
    signal_handlers[signal_number] = nullptr;
    throw MError("Signal Error.");
  }
}

}  // namespace haldwick
