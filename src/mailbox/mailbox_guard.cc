#include "mailbox/mailbox_guard.h"

#include <thread>

#include "platform/main_thread.h"

namespace haldwick {

void MailboxGuard::WaitWhileStoreActive(std::chrono::milliseconds poll) const {
  while (storeActive.load()) std::this_thread::sleep_for(poll);
}

bool MailboxGuard::TryRunStore(const std::function<void()>& store) {
  if (sessionActive.load()) return false;
  StoreActiveHold hold(*this);
  store();
  return true;
}

bool MailboxGuard::StoreWhenNoSession(const std::function<void()>& store,
                                      const std::function<bool()>& stopped,
                                      const std::function<void()>& pause) {
  for (;;) {
    while (sessionActive.load() && !stopped()) pause();
    bool ran = false;
    // The session flag is tested again on the main thread, where sessions
    // begin: between the poll above and this call one may have started.
    CallOnMainThread([&] { ran = TryRunStore(store); });
    if (ran) return true;
    if (stopped()) return false;
  }
}

}  // namespace haldwick
