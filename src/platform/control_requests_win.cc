/*
 * Brings outside requests to the main thread by two routes: console control events arrive as
 * signals through HandleSignal, and named events wake a listener thread that posts the matching
 * task. SendControlRequest, in another process, finds the events by the names EventName builds.
 * The constructor fills the Listener before starting its thread, and destruction stops that thread
 * before closing the handles.
 */
#include "platform/control_requests.h"

#include <windows.h>

#include <csignal>
#include <thread>

#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/instance_name_win.h"
#include "platform/win_text.h"

// The named requests are auto-reset events beside the instance's mutex:
// requests that come together wake the listener once, and a request set
// before anyone listens is lost, as a signal to no process would be.

namespace haldwick {
namespace {

std::wstring EventName(const std::string& app_dir, ControlRequest request) {
  return Widen(InstanceObjectName(app_dir) +
               (request == ControlRequest::kClose ? "-STOP" : "-RELOAD"));
}

void CloseIfOpen(HANDLE& h) {
  if (h != nullptr) ::CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct ControlRequests::Listener {
  // The join comes before the closes, since closing a handle that a thread still waits on is
  // undefined. The thread is not joinable when construction failed early, and then only the
  // handles are released.
  ~Listener() {
    if (thread.joinable()) {
      ::SetEvent(stop);
      thread.join();
    }
    CloseIfOpen(close_event);
    CloseIfOpen(reload_event);
    CloseIfOpen(stop);
  }

  void Run() {
    // With several events set, the wait returns the lowest index, so stop wins over close and
    // close over reload.
    const HANDLE handles[3] = {stop, close_event, reload_event};
    for (;;) {
      const DWORD r = ::WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + 1) {
        PostToMainThread(on_close);
      } else if (r == WAIT_OBJECT_0 + 2) {
        if (on_reload) PostToMainThread(on_reload);
      } else {
        return;  // the stop, or a failure
      }
    }
  }

  HANDLE stop = nullptr;
  HANDLE close_event = nullptr;
  HANDLE reload_event = nullptr;
  Task on_close;
  Task on_reload;
  std::thread thread;
};

ControlRequests::ControlRequests(const std::string& app_dir, Task on_close, Task on_reload) {
  HandleSignal(SIGINT, on_close);
  HandleSignal(SIGBREAK, on_close);
  HandleSignal(SIGTERM, on_close);
  auto listener = std::make_unique<Listener>();
  listener->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  listener->close_event =
      ::CreateEventW(nullptr, FALSE, FALSE, EventName(app_dir, ControlRequest::kClose).c_str());
  listener->reload_event =
      ::CreateEventW(nullptr, FALSE, FALSE, EventName(app_dir, ControlRequest::kReload).c_str());
  if (listener->stop == nullptr || listener->close_event == nullptr ||
      listener->reload_event == nullptr) {
    throw MError("Signal Error.");
  }
  listener->on_close = std::move(on_close);
  listener->on_reload = std::move(on_reload);
  // Moving the unique_ptr leaves the Listener where it is, so the thread's pointer stays valid
  // until the destructor joins it.
  Listener* raw = listener.get();
  listener->thread = std::thread([raw] { raw->Run(); });
  listener_ = std::move(listener);
}

ControlRequests::~ControlRequests() = default;

bool ControlRequestsByName() { return true; }

bool SendControlRequest(const std::string& app_dir, ControlRequest request) {
  // Opens an existing event and never creates one, so a missing listener shows as null.
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(app_dir, request).c_str());
  if (event == nullptr) return false;  // no instance listens
  const bool delivered = ::SetEvent(event) != 0;
  ::CloseHandle(event);
  return delivered;
}

}  // namespace haldwick
