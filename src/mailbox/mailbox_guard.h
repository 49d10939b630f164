// The hand-over of the mailbox directory between a POP3 session and the
// store of fetched mail, which both rewrite the list files: the two never
// run at the same time. The main window owns the one guard and hands it to
// the POP3 server thread and to every fetch worker.
//
//   POP3 server thread                   fetch worker
//   main-thread call: BeginSession       StoreWhenNoSession:
//   WaitWhileStoreActive                   poll while sessionActive, then
//   ... the session ...                    main-thread call: TryRunStore
//   main-thread call: EndSession           (refused: poll again)
//
// Both flags are written only on the main thread, so a test there and the
// setting of the other flag cannot be split by the other side. The polls on
// the worker threads only spare them useless main-thread calls; the tests on
// the main thread are what keeps the two apart. The store may still run a
// nested event loop (a modal notice) in which a session's begin call runs;
// that session then waits in WaitWhileStoreActive until the store is over.
#ifndef HALDWICK_MAILBOX_MAILBOX_GUARD_H_
#define HALDWICK_MAILBOX_MAILBOX_GUARD_H_

#include <atomic>
#include <chrono>
#include <functional>

namespace haldwick {

// How often a waiting side looks at the other side's flag.
inline constexpr std::chrono::milliseconds kMailboxGuardPoll{1000};

class MailboxGuard {
 public:
  MailboxGuard() = default;
  MailboxGuard(const MailboxGuard&) = delete;
  MailboxGuard& operator=(const MailboxGuard&) = delete;

  // Written only on the main thread (sessionActive by the POP3 server
  // thread's main-thread calls, storeActive by TryRunStore and the store);
  // read directly from the other worker's thread, so they are atomic.
  std::atomic<bool> sessionActive{false};
  std::atomic<bool> storeActive{false};

  // Main thread. The start and the end of a POP3 connection.
  void BeginSession() { sessionActive = true; }
  void EndSession() { sessionActive = false; }

  // POP3 server thread, after BeginSession: returns once storeActive is
  // clear, looking every `poll`. No time limit.
  void WaitWhileStoreActive(std::chrono::milliseconds poll = kMailboxGuardPoll) const;

  // Main thread. Runs `store` with storeActive set and returns true, unless a
  // POP3 session is in progress: then returns false without running it.
  // storeActive is cleared again also when `store` throws (which passes on).
  bool TryRunStore(const std::function<void()>& store);

  // Fetch worker thread (never the main thread): waits while a session is
  // in progress, calling `pause` between looks, then runs `store` through
  // TryRunStore in a main-thread call, waiting again as often as a session
  // got in first. Returns true once `store` has run, or false when
  // `stopped` holds while a session is still in progress (or got in first):
  // the store is then given up.
  bool StoreWhenNoSession(const std::function<void()>& store, const std::function<bool()>& stopped,
                          const std::function<void()>& pause);
};

// Holds storeActive set from its making to its end, however the store ends.
class StoreActiveHold {
 public:
  explicit StoreActiveHold(MailboxGuard& guard) : guard_(guard) { guard_.storeActive = true; }
  ~StoreActiveHold() { guard_.storeActive = false; }
  StoreActiveHold(const StoreActiveHold&) = delete;
  StoreActiveHold& operator=(const StoreActiveHold&) = delete;

 private:
  MailboxGuard& guard_;
};

}  // namespace haldwick

#endif  // HALDWICK_MAILBOX_MAILBOX_GUARD_H_
