// The GUI thread as the core's main thread on Windows: routines that
// workers post arrive as a posted window message, the core's timers count
// with SetTimer, and notices become message boxes. Both go through a hidden
// message-only window of their own, so they work before the main window
// exists and after it has gone. Make one, first, on the GUI thread.
#ifndef HALDWICK_APP_WIN_WIN_MAIN_THREAD_H_
#define HALDWICK_APP_WIN_WIN_MAIN_THREAD_H_

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/main_thread.h"
#include "platform/notice.h"
#include "platform/timer.h"

namespace haldwick {

class WinMainThread final : public TimerBackend {
 public:
  WinMainThread();
  ~WinMainThread() override;
  WinMainThread(const WinMainThread&) = delete;
  WinMainThread& operator=(const WinMainThread&) = delete;

  // TimerBackend.
  TimerId StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void Cancel(TimerId id) override;

 private:
  struct Queue;
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void RunOne();
  void Tick(UINT_PTR id);

  HWND hwnd_ = nullptr;
  // Shared with the poster that workers call, which may outlive this object.
  std::shared_ptr<Queue> queue_;
  std::map<TimerId, std::shared_ptr<std::function<void()>>> timers_;
  TimerId last_id_ = 0;
  NoticeSink previous_sink_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_WIN_MAIN_THREAD_H_
