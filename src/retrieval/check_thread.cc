#include "retrieval/check_thread.h"

namespace haldwick {

TCheckThread::TCheckThread(CheckHost& host) : host_(host) {}

void TCheckThread::Execute() {
  CollectURLs();
  for (std::size_t i = 0; i < URLs.Strings.size(); ++i) {
    CurrentURL = URLs.Strings[i];
    for (;;) {
      IsFetchIdle();
      while (!FetchIdle) {
        WaitForFetchEnd();
        IsFetchIdle();
      }
      if (Terminated()) return;
      if (StartNextFetch()) break;
    }
    if (Terminated()) return;
  }
}

void TCheckThread::CollectURLs() {
  Synchronize([this] { URLs.Strings = host_.ReceiveURLs(); });
}

void TCheckThread::IsFetchIdle() {
  Synchronize([this] {
    // The end of a fetch is told on this thread too, so an end that comes
    // after this test is never missed by the wait that follows it.
    {
      std::lock_guard<std::mutex> lock(slot_mutex_);
      slot_freed_ = false;
    }
    FetchIdle = !host_.FetchRunning();
  });
}

void TCheckThread::WaitForFetchEnd() {
  std::unique_lock<std::mutex> lock(slot_mutex_);
  slot_changed_.wait(lock, [this] { return slot_freed_; });
}

void TCheckThread::FetchSlotFreed() {
  {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    slot_freed_ = true;
  }
  slot_changed_.notify_all();
}

bool TCheckThread::StartNextFetch() {
  bool done = false;
  Synchronize([this, &done] {
    // The stop and the fetch slot are tested where they change: the main
    // thread. Between IsFetchIdle and this call the user may have stopped,
    // or started a single fetch in the gap between two.
    done = Terminated() || host_.StartFetch(CurrentURL);
  });
  return done;
}

void TCheckThread::ClearCheckThread() {
  Synchronize([this] { host_.CheckEnded(this); });
}

void TCheckThread::Finish() { ClearCheckThread(); }

}  // namespace haldwick
