// The plain main loop of haldwickd and of tests: it runs the routines posted
// to the main thread's built-in queue (main_thread.h), fires the built-in
// timers (timer.h) when they fall due and runs the handlers of caught
// signals. Between events it blocks and uses no CPU.
//
// The loop serves the built-in queue and timer backend only: while the Qt
// window has installed its own poster and timer backend, Qt's loop runs them.
#ifndef HALDWICK_PLATFORM_EVENT_LOOP_H_
#define HALDWICK_PLATFORM_EVENT_LOOP_H_

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/main_thread.h"

namespace haldwick {

class EventLoop {
 public:
  // The thread that runs the loop must be the main thread (BecomeMainThread).
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs until Quit. A Quit that came before Run makes it return as soon as
  // the routines already queued have run.
  // A posted routine or timer callback that throws does not end the loop:
  // its text goes to ShowNotice, as a window's own loop shows it.
  void Run();

  // Runs for `duration`, or until Quit. Returns whether it ran to its end.
  bool RunFor(std::chrono::milliseconds duration);

  // Runs until `done` holds, for at most `timeout`, or until Quit; `done` is
  // tested on the main thread after every event and at least every 5 ms, so
  // it may watch state that another thread changes. Returns `done()`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Makes the loop return. Any thread; safe inside a signal handler.
  void Quit();

 private:
  // Returns false when a Quit ended it.
  bool RunLoop(std::chrono::steady_clock::time_point deadline, const std::function<bool()>* done);

  std::atomic<bool> quit_{false};  // written by Quit (any thread), read by the loop
};

// Runs `handler` on the main thread, from the running EventLoop, each time
// the process receives `signal_number` (SIGINT, SIGTERM, SIGHUP ...); several
// arrivals before the loop wakes run it once. An empty handler restores the
// signal's default action. Main thread. Throws MError("Signal Error.") when
// the number cannot be caught.
void HandleSignal(int signal_number, Task handler);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_EVENT_LOOP_H_
