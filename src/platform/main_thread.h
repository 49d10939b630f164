// The main thread and the calls that worker threads make on it. Workers
// never touch the window state themselves: they hand a routine to the main
// thread and wait until it has run there.
//
// Who drains posted routines is pluggable: by default they wait in a
// built-in queue that a plain loop (haldwickd, tests) runs with RunPending;
// the Qt window installs a poster that queues them on its own event loop.
#ifndef HALDWICK_PLATFORM_MAIN_THREAD_H_
#define HALDWICK_PLATFORM_MAIN_THREAD_H_

#include <chrono>
#include <cstddef>
#include <functional>

namespace haldwick {

using Task = std::function<void()>;
using TaskPoster = std::function<void(Task)>;

// Makes the calling thread the main thread. Call it first, before any
// worker exists: until then no thread counts as the main thread.
void BecomeMainThread();
bool IsMainThread();

// Routes posted routines to `poster` (run on the main thread later); an
// empty poster restores the built-in queue. Routines still waiting in the
// built-in queue move to the new poster, in order. `poster` may be called
// from any thread and must not run the routine itself.
void SetMainThreadPoster(TaskPoster poster);

// Queues `task` for the main thread and returns at once. Any thread.
void PostToMainThread(Task task);

// Runs `task` on the main thread and waits until it has returned; rethrows
// what it threw. On the main thread it runs at once. A routine dropped
// unrun (its queue destroyed) leaves as std::future_error.
void CallOnMainThread(const Task& task);

// The built-in queue. RunPendingMainThreadTasks runs every queued routine,
// those queued meanwhile included, and returns how many ran; a routine that
// throws ends the run, its exception leaves and the rest stay queued.
// WaitForMainThreadTask blocks until one is queued or `timeout` passes and
// says whether one is queued. Main thread only (EventLoop uses them).
std::size_t RunPendingMainThreadTasks();
bool WaitForMainThreadTask(std::chrono::milliseconds timeout);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_MAIN_THREAD_H_
