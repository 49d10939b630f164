// TCheckThread: receive-all. One object fetches every URL of the receive
// menu in turn: it takes the URL items' captions once at its start, then for
// each waits until no fetch worker runs and starts one (THTTPThread) for it,
// until every URL has been started or a stop is requested. It does not wait
// for the last worker it started.
//
//   checkThread = WorkerThread::Start<TCheckThread>(host);  // main thread
//   checkThread->FetchSlotFreed();               // main thread: a fetch ended
//   checkThread->Terminate();                    // main thread: stop
//
// It never asks again on a timer: while a fetch runs it sleeps until the
// host, whose fetch has ended, says so with FetchSlotFreed.
//
// The sequencer reaches its host (the window) only inside its main-thread
// calls (CollectURLs, IsFetchIdle, StartNextFetch, ClearCheckThread). Its
// last one, ClearCheckThread, has the host let go of it on every way out;
// after it the object is never used again.
#ifndef HALDWICK_RETRIEVAL_CHECK_THREAD_H_
#define HALDWICK_RETRIEVAL_CHECK_THREAD_H_

#include <condition_variable>
#include <mutex>
#include <string>

#include "mailbox/string_list.h"
#include "platform/worker_thread.h"
#include "retrieval/fetch_host.h"

namespace haldwick {

class TCheckThread final : public WorkerThread {
 public:
  // Main thread, from the host's end of a fetch worker (after it let go of
  // the worker): a sequencer that waits for the fetch slot looks again.
  void FetchSlotFreed();

 private:
  friend class WorkerThread;
  // Main thread. `host` outlives the sequencer.
  explicit TCheckThread(CheckHost& host);

  void Execute() override;
  void Finish() override;  // ClearCheckThread

  // Main-thread steps.
  void CollectURLs();
  void IsFetchIdle();
  // Sleeps until FetchSlotFreed has come since the last IsFetchIdle.
  void WaitForFetchEnd();
  // Starts the worker for CurrentURL unless a fetch runs (a single-URL fetch
  // may have begun since IsFetchIdle) or a stop came meanwhile. Returns
  // whether the URL is done with: started, or given up for the stop.
  bool StartNextFetch();
  void ClearCheckThread();

  MStringList URLs;
  bool FetchIdle = false;
  std::string CurrentURL;
  CheckHost& host_;
  std::mutex slot_mutex_;
  std::condition_variable slot_changed_;
  bool slot_freed_ = false;  // a fetch ended since the last IsFetchIdle
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_CHECK_THREAD_H_
