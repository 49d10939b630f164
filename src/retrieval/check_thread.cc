#include "retrieval/check_thread.h"

#include <thread>

namespace haldwick {

TCheckThread::TCheckThread(CheckHost& host, CheckTiming timing) : host_(host), timing_(timing) {}

void TCheckThread::Execute() {
  CollectURLs();
  for (std::size_t i = 0; i < URLs.Strings.size(); ++i) {
    CurrentURL = URLs.Strings[i];
    for (;;) {
      IsFetchIdle();
      while (!FetchIdle) {
        std::this_thread::sleep_for(timing_.fetch_poll);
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
  Synchronize([this] { FetchIdle = !host_.FetchRunning(); });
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
