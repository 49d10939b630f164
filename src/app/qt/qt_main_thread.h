// The Qt side of the core's main thread, installed for the life of one
// object: routines that workers post run on Qt's event loop (each through a
// queued invoke, never a blocking-queued one, which would deadlock a caller
// that is itself on the GUI thread), the core's timers are QTimers, and
// user notices are message boxes (marshalled to the GUI thread first).
#ifndef HALDWICK_APP_QT_QT_MAIN_THREAD_H_
#define HALDWICK_APP_QT_QT_MAIN_THREAD_H_

#include <memory>

#include "app/qt/qt_timer_backend.h"
#include "platform/notice.h"

namespace haldwick {

class MainThreadTasks;

class QtMainThread {
 public:
  // GUI thread, with the QApplication made. Makes it the main thread.
  QtMainThread();
  // Restores the built-in timer backend and the previous notice sink, and
  // closes the poster: routines still queued and those posted from now on
  // are kept and never run. A worker that calls the window after this
  // waits until the process ends and never meets a window that has gone.
  // Destroy it before the application object.
  ~QtMainThread();
  QtMainThread(const QtMainThread&) = delete;
  QtMainThread& operator=(const QtMainThread&) = delete;

  QtTimerBackend& timer_backend() { return timer_backend_; }

 private:
  MainThreadTasks* tasks_;  // left behind at destruction: late posters still use it
  QtTimerBackend timer_backend_;
  NoticeSink previous_sink_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_QT_MAIN_THREAD_H_
