// The wake-up of the main loop: a self-pipe that the loop blocks on between
// events. Posting a routine to the built-in queue, a Quit and a caught signal
// write to it. Internal to the platform layer.
#ifndef HALDWICK_PLATFORM_MAIN_LOOP_WAKE_H_
#define HALDWICK_PLATFORM_MAIN_LOOP_WAKE_H_

namespace haldwick {

// Creates the pipe if it does not exist yet (call once on the main thread
// before any signal handler may wake it). Returns the read end, or -1 when
// no pipe could be made.
int MainLoopWakeFd();

// Any thread; async-signal-safe. Does nothing before the pipe exists.
void WakeMainLoop() noexcept;

// Empties the pipe after a wake-up. Main thread.
void DrainMainLoopWake() noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_MAIN_LOOP_WAKE_H_
