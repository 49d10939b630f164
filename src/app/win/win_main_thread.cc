#include "app/win/win_main_thread.h"

#include <exception>
#include <utility>

#include "app/win/message_box_win.h"

namespace haldwick {
namespace {

constexpr wchar_t kWindowClass[] = L"HaldwickMainThread";
// One message per posted routine, so a modal loop that one routine opens (a
// message box) still runs the ones that come after it.
constexpr UINT kRunOneMessage = WM_APP + 1;

}  // namespace

// The routines wait here under a std::mutex; the window message carries
// only "run one". Once the window has gone, routines are kept, never run.
struct WinMainThread::Queue {
  std::mutex mutex;
  HWND hwnd = nullptr;
  std::deque<Task> tasks;
  std::deque<Task> closed;
};

WinMainThread::WinMainThread() : queue_(std::make_shared<Queue>()) {
  BecomeMainThread();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WinMainThread::WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);  // a second object finds the class made
  hwnd_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                          this);
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->hwnd = hwnd_;
  }
  std::shared_ptr<Queue> queue = queue_;
  SetMainThreadPoster([queue](Task task) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->hwnd == nullptr) {
      queue->closed.push_back(std::move(task));
      return;
    }
    queue->tasks.push_back(std::move(task));
    PostMessageW(queue->hwnd, kRunOneMessage, 0, 0);
  });
  SetTimerBackend(this);
  previous_sink_ = SetNoticeSink(
      [](const std::string& text) { CallOnMainThread([&text] { ShowMessageBox(text); }); });
}

WinMainThread::~WinMainThread() {
  SetNoticeSink(std::move(previous_sink_));
  SetTimerBackend(nullptr);
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->hwnd = nullptr;
  }
  for (const auto& [id, tick] : timers_) KillTimer(hwnd_, static_cast<UINT_PTR>(id));
  timers_.clear();
  DestroyWindow(hwnd_);
}

LRESULT CALLBACK WinMainThread::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WinMainThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == kRunOneMessage) {
      self->RunOne();
      return 0;
    }
    if (message == WM_TIMER) {
      self->Tick(wparam);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WinMainThread::RunOne() {
  Task task;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->hwnd == nullptr || queue_->tasks.empty()) return;
    task = std::move(queue_->tasks.front());
    queue_->tasks.pop_front();
  }
  try {
    task();
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  }
}

TimerBackend::TimerId WinMainThread::StartRepeating(std::chrono::milliseconds interval,
                                                    std::function<void()> tick) {
  const TimerId id = ++last_id_;
  timers_[id] = std::make_shared<std::function<void()>>(std::move(tick));
  // USER_TIMER_MAXIMUM is about 24.8 days, as long as the core's timers go.
  SetTimer(hwnd_, static_cast<UINT_PTR>(id), static_cast<UINT>(interval.count()), nullptr);
  return id;
}

void WinMainThread::Cancel(TimerId id) {
  if (timers_.erase(id) == 0) return;
  KillTimer(hwnd_, static_cast<UINT_PTR>(id));
}

void WinMainThread::Tick(UINT_PTR id) {
  auto it = timers_.find(static_cast<TimerId>(id));
  if (it == timers_.end()) return;
  // Its own reference: a tick that cancels its timer still runs to its end.
  std::shared_ptr<std::function<void()>> tick = it->second;
  (*tick)();
}

}  // namespace haldwick
