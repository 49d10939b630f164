// SIGTERM and SIGINT (a logout, a service manager, Ctrl+C in a terminal)
// close the main window the way its exit items do, so that the settings
// and both lists are written: Form1Window::RequestClose.
#ifndef HALDWICK_APP_QT_CLOSE_ON_SIGNAL_H_
#define HALDWICK_APP_QT_CLOSE_ON_SIGNAL_H_

#include <QSocketNotifier>

#include "platform/signal_pipe.h"

namespace haldwick {

class Form1Window;

class CloseOnSignal {
 public:
  // From now on the two signals reach `window` through Qt's loop. GUI
  // thread; `window` must outlive this. One at a time in a process. Throws
  // MError("Signal Error.") when the signals cannot be caught.
  explicit CloseOnSignal(Form1Window& window);
  // The signals end the program again, as by default.
  ~CloseOnSignal() = default;
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  SignalPipe pipe_;
  QSocketNotifier notifier_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_CLOSE_ON_SIGNAL_H_
