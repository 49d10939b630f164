// The hand-over of the mailbox directory between a POP3 session and the
// store of fetched mail, which both rewrite the list files: the two never
// run at the same time.
//
//   POP3 server thread                   fetch worker
//   main-thread call: BeginPOP3Session   StoreWhenNoSession:
//   WaitWhileStoreActive                   poll while sessionActive, then
//   ... the session ...                    main-thread call: TryRunStore
//   main-thread call: EndPOP3Session       (refused: poll again)
//
// Both flags are written only on the main thread, so a test there and the
// setting of the other flag cannot be split by the other side. The polls on
// the worker threads only spare them useless main-thread calls; the tests on
// the main thread are what keeps the two apart. The store may still run a
// nested event loop (a modal notice) in which a session's begin call runs;
// that session then waits in WaitWhileStoreActive until the store is over.
#ifndef HALDWICK_POP3_MAILBOX_GUARD_H_
#define HALDWICK_POP3_MAILBOX_GUARD_H_

#include <atomic>
#include <chrono>
#include <functional>

namespace haldwick {

class TForm1;

// How often a waiting side looks at the other side's flag.
inline constexpr std::chrono::milliseconds kMailboxGuardPoll{1000};

// Main thread. The start of a POP3 connection: the tray shows no new mail
// any more, and sessionActive is set.
void BeginPOP3Session(TForm1& form);

// Main thread. The end of a POP3 connection: the message count is shown
// again and sessionActive is cleared.
void EndPOP3Session(TForm1& form);

// POP3 server thread, after BeginPOP3Session: returns once storeActive is
// clear, looking every `poll`. No time limit.
void WaitWhileStoreActive(const std::atomic<bool>& storeActive,
                          std::chrono::milliseconds poll = kMailboxGuardPoll);

// Main thread. Runs `store` with storeActive set and returns true, unless a
// POP3 session is in progress: then returns false without running it.
// storeActive is cleared again also when `store` throws (which passes on).
bool TryRunStore(TForm1& form, const std::function<void()>& store);

// Fetch worker thread (never the main thread): waits while a session is in
// progress, looking every `poll`, then runs `store` through TryRunStore in a
// main-thread call, waiting again as often as a session got in first.
void StoreWhenNoSession(TForm1& form, const std::function<void()>& store,
                        std::chrono::milliseconds poll = kMailboxGuardPoll);

}  // namespace haldwick

#endif  // HALDWICK_POP3_MAILBOX_GUARD_H_
