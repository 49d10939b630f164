#include "retrieval/check_thread.h"

#include <mutex>
#include <thread>

#include "app/form1.h"
#include "retrieval/http_fetch_thread.h"

namespace haldwick {
namespace {

std::mutex& TimingMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

CheckTiming& SharedTiming() {
  static CheckTiming* timing = new CheckTiming;
  return *timing;
}

CheckTiming CurrentTiming() {
  std::lock_guard<std::mutex> lock(TimingMutex());
  return SharedTiming();
}

}  // namespace

void SetCheckTiming(const CheckTiming& timing) {
  std::lock_guard<std::mutex> lock(TimingMutex());
  SharedTiming() = timing;
}

TCheckThread::TCheckThread() : timing_(CurrentTiming()) {}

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
  Synchronize([this] {
    if (Form1 == nullptr) return;
    for (const ReceiveMenuItem& item : Form1->ReceiveMenuItems()) {
      URLs.Strings.push_back(item.caption);
    }
  });
}

void TCheckThread::IsFetchIdle() {
  Synchronize([this] {
    // Without a window there is nothing to wait for; the stop test ends it.
    if (Form1 == nullptr) {
      Terminate();
      FetchIdle = true;
      return;
    }
    FetchIdle = Form1->fetchThread == nullptr;
  });
}

bool TCheckThread::StartNextFetch() {
  bool done = false;
  Synchronize([this, &done] {
    // The stop and the fetch slot are tested where they change: the main
    // thread. Between IsFetchIdle and this call the user may have stopped,
    // or started a single fetch in the gap between two.
    if (Form1 == nullptr || Terminated()) {
      done = true;
      return;
    }
    if (Form1->fetchThread != nullptr) return;
    Form1->fetchThread = WorkerThread::Start<THTTPThread>(CurrentURL);
    done = true;
  });
  return done;
}

void TCheckThread::ClearCheckThread() {
  Synchronize([this] {
    if (Form1 != nullptr && Form1->checkThread == this) Form1->checkThread = nullptr;
  });
}

void TCheckThread::Finish() { ClearCheckThread(); }

}  // namespace haldwick
