// The base of the worker threads (TPOP3SThread, THTTPThread, TCheckThread).
// A worker starts its body as soon as it exists and deletes itself when the
// body has ended: nobody else deletes it, waits for it or joins it.
//
//   class TCheckThread final : public WorkerThread {
//    private:
//     friend class WorkerThread;          // Start constructs it
//     TCheckThread();
//     void Execute() override;            // the body, on the new thread
//     void Finish() override;             // last act, on every way out
//   };
//   checkThread = WorkerThread::Start<TCheckThread>();
//
// Start constructs the whole object on the calling thread and only then
// starts the body, so the body never meets a half-built object. The pointer
// it returns stays valid while the worker still has to make a main-thread
// call that lets go of it; a worker that clears its handle in the window as
// its last main-thread call is therefore safe to hold on the main thread.
#ifndef HALDWICK_PLATFORM_WORKER_THREAD_H_
#define HALDWICK_PLATFORM_WORKER_THREAD_H_

#include <atomic>
#include <exception>
#include <utility>

#include "platform/main_thread.h"

namespace haldwick {

class WorkerThread {
 public:
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Constructs a T from `args` on the calling thread, then runs its body on
  // a thread of its own. Throws what T's constructor throws (no thread then
  // exists). When no thread can be created, Finish runs on the calling
  // thread, the object is deleted and std::system_error leaves.
  template <typename T, typename... Args>
  static T* Start(Args&&... args) {
    T* worker = new T(std::forward<Args>(args)...);
    worker->Launch();
    return worker;
  }

  // The stop request: Terminate raises it (any thread, returns at once);
  // the body reads it with Terminated and ends when it sees fit.
  void Terminate() noexcept { terminated_.store(true); }
  bool Terminated() const noexcept { return terminated_.load(); }

 protected:
  WorkerThread() = default;
  virtual ~WorkerThread() = default;  // runs on the worker's own thread

  // The body. An exception that leaves it ends the body, not the process:
  // it is kept in FatalException and written to standard error.
  virtual void Execute() = 0;

  // Runs on the worker's thread after Execute on every way out, a thrown
  // exception included, while the object is still whole: the place for the
  // last main-thread call. An exception from it is written to standard error.
  virtual void Finish() {}

  // What left Execute, or null. Valid inside Finish.
  std::exception_ptr FatalException() const { return fatal_exception_; }

  // Runs `task` on the main thread and waits until it has returned; rethrows
  // what it threw.
  static void Synchronize(const Task& task) { CallOnMainThread(task); }

 private:
  void Launch();
  void Body();

  // Written by Terminate (usually the main thread), read by the body.
  std::atomic<bool> terminated_{false};
  std::exception_ptr fatal_exception_;  // the worker's own thread only
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_WORKER_THREAD_H_
