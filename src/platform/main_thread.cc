#include "platform/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/main_loop_wake.h"

namespace haldwick {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<Task> queue;  // the built-in queue, used while `poster` is empty
  TaskPoster poster;
};

State& Shared() {
  static State* state = new State;  // outlives detached workers at exit
  return *state;
}

// Written by BecomeMainThread, read by every CallOnMainThread.
std::atomic<std::thread::id> main_id;

}  // namespace

void BecomeMainThread() { main_id.store(std::this_thread::get_id()); }

bool IsMainThread() { return main_id.load() == std::this_thread::get_id(); }

void SetMainThreadPoster(TaskPoster poster) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.poster = std::move(poster);
  if (!s.poster) return;
  // Routines posted before the poster came (by workers created during
  // start-up) go to it first, in their order, rather than wait forever.
  while (!s.queue.empty()) {
    s.poster(std::move(s.queue.front()));
    s.queue.pop_front();
  }
}

void PostToMainThread(Task task) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.poster) {
    TaskPoster poster = s.poster;
    lock.unlock();
    poster(std::move(task));
    return;
  }
  bool was_empty = s.queue.empty();
  s.queue.push_back(std::move(task));
  lock.unlock();
  // A queue that already held a routine has already woken its loop, which
  // runs until the queue is empty.
  if (!was_empty) return;
  s.queued.notify_all();
  WakeMainLoop();
}

namespace {

// One main-thread call, on the calling worker's stack. The main thread lets
// go of it, and of what the routine threw, before it says `finished`, so the
// worker alone frees the exception it rethrows.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool dropped = false;
  std::exception_ptr failure;
};

// Travels with the posted routine. Destroyed unrun (its queue went away),
// it tells the waiting worker instead of leaving it waiting forever.
class CallTicket {
 public:
  explicit CallTicket(PendingCall* call) : call_(call) {}
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;
  ~CallTicket() {
    if (call_ != nullptr) Tell(/*dropped=*/true, nullptr);
  }

  void Run(const Task& task) {
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    Tell(/*dropped=*/false, std::move(failure));
  }

 private:
  void Tell(bool dropped, std::exception_ptr failure) {
    PendingCall* call = call_;
    call_ = nullptr;  // the worker may go on, and free the call, at once
    std::lock_guard<std::mutex> lock(call->mutex);
    call->failure = std::move(failure);
    call->dropped = dropped;
    call->finished = true;
    call->changed.notify_one();
  }

  PendingCall* call_;
};

}  // namespace

void CallOnMainThread(const Task& task) {
  if (IsMainThread()) {
    task();
    return;
  }
  PendingCall call;
  auto ticket = std::make_shared<CallTicket>(&call);
  PostToMainThread([ticket, &task] { ticket->Run(task); });
  ticket.reset();  // the posted routine holds the only ticket now
  std::unique_lock<std::mutex> lock(call.mutex);
  call.changed.wait(lock, [&] { return call.finished; });
  if (call.dropped) throw std::future_error(std::future_errc::broken_promise);
  if (call.failure) std::rethrow_exception(call.failure);
}

std::size_t RunPendingMainThreadTasks() {
  State& s = Shared();
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.queue.empty()) return ran;
      task = std::move(s.queue.front());
      s.queue.pop_front();
    }
    ++ran;
    task();
  }
}

bool WaitForMainThreadTask(std::chrono::milliseconds timeout) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.queued.wait_for(lock, timeout, [&] { return !s.queue.empty(); });
}

}  // namespace haldwick
