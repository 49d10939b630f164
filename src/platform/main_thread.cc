#include "platform/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace haldwick {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable queued;
  std::deque<Task> queue;
  TaskPoster poster;
  std::thread::id main_id;
};

State& Shared() {
  static State* state = new State;  // outlives detached workers at exit
  return *state;
}

}  // namespace

void BecomeMainThread() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.main_id = std::this_thread::get_id();
}

bool IsMainThread() {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.main_id == std::this_thread::get_id();
}

void SetMainThreadPoster(TaskPoster poster) {
  State& s = Shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.poster = std::move(poster);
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
}

void CallOnMainThread(const Task& task) {
  if (IsMainThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PostToMainThread([done, &task] {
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
    task();
    ++ran;
  }
}

bool WaitForMainThreadTask(std::chrono::milliseconds timeout) {
  State& s = Shared();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.queued.wait_for(lock, timeout, [&] { return !s.queue.empty(); });
}

}  // namespace haldwick
