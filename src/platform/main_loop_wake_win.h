// Windows only: the main loop's wake-up is an event object, which the loop
// waits on between events. Internal to the platform layer.
#ifndef HALDWICK_PLATFORM_MAIN_LOOP_WAKE_WIN_H_
#define HALDWICK_PLATFORM_MAIN_LOOP_WAKE_WIN_H_

namespace haldwick {

// The auto-reset event that WakeMainLoop sets (a HANDLE), made on first
// use; null when none could be made.
void* MainLoopWakeEvent();

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_MAIN_LOOP_WAKE_WIN_H_
