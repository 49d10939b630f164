/*
 * Keeps a POP3 session and the store of fetched mail apart through two flags on the form, each
 * side testing the other's before it goes on.
 */
#include "pop3/mailbox_guard.h"

#include <thread>

#include "app/form1.h"
#include "platform/main_thread.h"

namespace haldwick {

void BeginPOP3Session(TForm1& form) {
  form.SetTrayState(TrayNormal);
  form.sessionActive = true;
}

void EndPOP3Session(TForm1& form) {
  // The flag is cleared even when the count cannot be shown, or the store
  // would wait for ever.
  struct Clear {
    TForm1& form;
    ~Clear() { form.sessionActive = false; }
  } clear{form};
  form.UpdateMessageCount();
}

void WaitWhileStoreActive(const std::atomic<bool>& storeActive, std::chrono::milliseconds poll) {
  while (storeActive.load()) std::this_thread::sleep_for(poll);
}

bool TryRunStore(TForm1& form, const std::function<void()>& store) {
  if (form.sessionActive.load()) return false;
  // Declared before the flag is set, so every way out of store, a throw included, clears it.
  struct Clear {
    TForm1& form;
    ~Clear() { form.storeActive = false; }
  } clear{form};
  form.storeActive = true;
  store();
  return true;
}

void StoreWhenNoSession(TForm1& form, const std::function<void()>& store,
                        std::chrono::milliseconds poll) {
  for (;;) {
    while (form.sessionActive.load()) std::this_thread::sleep_for(poll);
    bool stored = false;
    // A session may begin between the poll and this call, so TryRunStore tests again, and a
    // refusal leads back to polling.
    CallOnMainThread([&] { stored = TryRunStore(form, store); });
    if (stored) return;
  }
}

}  // namespace haldwick
