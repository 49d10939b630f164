#include "platform/event_loop.h"

#include <poll.h>
#include <signal.h>

#include <climits>
#include <utility>

#include "platform/error.h"
#include "platform/event_loop_os.h"
#include "platform/main_loop_wake.h"

namespace haldwick {
namespace {

using event_loop_os::Clock;

// How often a loop without its wake pipe looks for posted work.
constexpr int kNoPipePollMs = 50;

extern "C" void CatchSignal(int signal_number) { event_loop_os::NoteCaughtSignal(signal_number); }

// Milliseconds until `until`, rounded up so that the loop never wakes just
// before a deadline and spins; -1 for no limit.
int PollTimeout(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) return -1;
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void event_loop_os::CaughtSignalsHandled() {}

void event_loop_os::WaitForWake(Clock::time_point now, Clock::time_point until) {
  pollfd wake{MainLoopWakeFd(), POLLIN, 0};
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

void HandleSignal(int signal_number, Task handler) {
  if (signal_number <= 0 || signal_number >= NSIG) throw MError("Signal Error.");
  MainLoopWakeFd();  // the handler needs the pipe before the first signal
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler ? CatchSignal : SIG_DFL;
  event_loop_os::SetCaughtSignalHandler(signal_number, std::move(handler));
  if (sigaction(signal_number, &action, nullptr) != 0) {
    event_loop_os::SetCaughtSignalHandler(signal_number, nullptr);
    throw MError("Signal Error.");
  }
}

}  // namespace haldwick
