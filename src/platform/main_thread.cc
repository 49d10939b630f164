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
  s.queue.push_back(std::move(task));
  lock.unlock();
  s.queued.notify_all();
  WakeMainLoop();
}

void CallOnMainThread(const Task& task) {
  if (IsMainThread()) {
    task();
    return;
  }
  // A routine that is dropped unrun (its queue destroyed) breaks the
  // promise, so the caller gets std::future_error instead of waiting forever.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Only the routine owns the promise: dropping it must break the promise.
  PostToMainThread([done = std::move(done), &task] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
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
