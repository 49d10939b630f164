#include "platform/worker_thread.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace haldwick {
namespace {

// Nobody waits for a worker, so what it cannot handle is at least told.
void Report(const char* where, const std::exception_ptr& failure) noexcept {
  const char* text = "an exception that is no std::exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();  // stays valid: `failure` keeps the exception alive
  } catch (...) {
  }
  std::fprintf(stderr, "Worker thread: unexpected failure in %s: %s\n", where, text);
  std::fflush(stderr);
}

}  // namespace

void WorkerThread::Launch() {
  try {
    // Detached at once: the object ends on its own thread, and no handle is
    // left that the ending thread and this one could both touch.
    std::thread(&WorkerThread::Body, this).detach();
  } catch (const std::system_error&) {
    try {
      Finish();
    } catch (...) {
      Report("Finish", std::current_exception());
    }
    delete this;
    throw;
  }
}

void WorkerThread::Body() {
  try {
    Execute();
  } catch (...) {
    fatal_exception_ = std::current_exception();
    Report("Execute", fatal_exception_);
  }
  try {
    Finish();
  } catch (...) {
    Report("Finish", std::current_exception());
  }
  delete this;
}

}  // namespace haldwick
