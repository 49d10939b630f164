#include "platform/main_loop_wake.h"

#include <windows.h>

#include <atomic>

#include "platform/main_loop_wake_win.h"

namespace haldwick {
namespace {

// Set once, when the event is made; read from the console's control thread.
std::atomic<HANDLE> wake_event{nullptr};

}  // namespace

void* MainLoopWakeEvent() {
  static HANDLE const event = [] {  // never closed: detached workers may wake it at exit
    HANDLE h = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake_event.store(h);
    return h;
  }();
  return event;
}

int MainLoopWakeFd() { return MainLoopWakeEvent() != nullptr ? 0 : -1; }

void WakeMainLoop() noexcept {
  HANDLE h = wake_event.load();
  if (h != nullptr) ::SetEvent(h);
}

// The event resets itself when the wait takes it.
void DrainMainLoopWake() noexcept {}

}  // namespace haldwick
