// Internal to the platform layer: what event_loop.cc needs of each system
// (event_loop_<os>.cc), which also catches the signals (or what stands for
// them) and defines HandleSignal.
#ifndef HALDWICK_PLATFORM_EVENT_LOOP_OS_H_
#define HALDWICK_PLATFORM_EVENT_LOOP_OS_H_

#include <chrono>

#include "platform/main_thread.h"

namespace haldwick::event_loop_os {

using Clock = std::chrono::steady_clock;

// Called by what catches a signal (its handler, or the console's control
// thread on Windows): marks it caught and wakes the loop. Lock-free.
void NoteCaughtSignal(int signal_number) noexcept;

// The routine the loop runs, once per round, for a caught `signal_number`;
// empty for none. Main thread.
void SetCaughtSignalHandler(int signal_number, Task handler);

// Called after each round in which the loop ran the handlers of caught
// signals: what the system needs told of it. Main thread.
void CaughtSignalsHandled();

// Blocks until the main loop is woken (main_loop_wake.h) or `until` comes
// (Clock::time_point::max(): no limit). Main thread.
void WaitForWake(Clock::time_point now, Clock::time_point until);

// Runs `body`; what it throws is shown the way a window's loop shows an
// unexpected failure, and the loop goes on. Returns whether it returned.
bool RunShowingFailure(const Task& body);

}  // namespace haldwick::event_loop_os

#endif  // HALDWICK_PLATFORM_EVENT_LOOP_OS_H_
