#include "platform/event_loop.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>

#include "platform/error.h"
#include "platform/event_loop_os.h"
#include "platform/main_loop_wake.h"
#include "platform/main_loop_wake_win.h"

// Windows has no signals to catch from outside; the console's control
// events stand in for them: Ctrl-C is SIGINT, Ctrl-Break is SIGBREAK, and
// closing the console window, logging off or shutting down is SIGTERM. The
// system calls the control handler on a thread of its own.

namespace haldwick {
namespace {

using event_loop_os::Clock;

// How often a loop without its wake event looks for posted work.
constexpr DWORD kNoEventPollMs = 50;
// After a close, logoff or shutdown event the system ends the process once
// the handler returns; the handler waits this long for the loop to act.
constexpr DWORD kCloseGraceMs = 4000;

std::array<std::atomic<bool>, NSIG> signal_caught;  // a handler is set; read by the control thread
HANDLE handled_event = nullptr;                     // set by the loop once it ran the handlers

int SignalOf(DWORD control) {
  switch (control) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

BOOL WINAPI OnConsoleControl(DWORD control) {
  const int n = SignalOf(control);
  if (!signal_caught[n].load()) return FALSE;  // the system's default: end the process
  event_loop_os::NoteCaughtSignal(n);
  if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT && handled_event != nullptr) {
    ::WaitForSingleObject(handled_event, kCloseGraceMs);
  }
  return TRUE;
}

DWORD WaitTimeout(Clock::time_point now, Clock::time_point until) {
  if (until == Clock::time_point::max()) return INFINITE;
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

void event_loop_os::CaughtSignalsHandled() {
  if (handled_event != nullptr) ::SetEvent(handled_event);
}

void event_loop_os::WaitForWake(Clock::time_point now, Clock::time_point until) {
  HANDLE wake = static_cast<HANDLE>(MainLoopWakeEvent());
  if (wake != nullptr) {
    ::WaitForSingleObject(wake, WaitTimeout(now, until));
  } else {
    ::Sleep(std::min(WaitTimeout(now, until), kNoEventPollMs));
  }
}

void HandleSignal(int signal_number, Task handler) {
  if (signal_number != SIGINT && signal_number != SIGBREAK && signal_number != SIGTERM) {
    throw MError("Signal Error.");
  }
  MainLoopWakeFd();  // the handler needs the event before the first control event
  static const bool installed = [] {
    handled_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  }();
  if (!installed) throw MError("Signal Error.");
  signal_caught[signal_number].store(static_cast<bool>(handler));
  event_loop_os::SetCaughtSignalHandler(signal_number, std::move(handler));
}

}  // namespace haldwick
