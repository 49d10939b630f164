// How haldwickd shows the main window's state without a window: every line
// of the activity log goes to standard output as it is added, and the
// window's POP3STimer and receive Timer run as main-thread timers.
#ifndef HALDWICK_DAEMON_CONSOLE_VIEW_H_
#define HALDWICK_DAEMON_CONSOLE_VIEW_H_

#include <functional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form_view.h"
#include "platform/timer.h"

namespace haldwick {

class ConsoleView final : public FormView {
 public:
  // Shows `form` from now on. Main thread; `form` must outlive the view.
  explicit ConsoleView(TForm1& form);
  ~ConsoleView() override;
  ConsoleView(const ConsoleView&) = delete;
  ConsoleView& operator=(const ConsoleView&) = delete;

  // One line each, flushed, so a pipe or journal sees it at once.
  void LogLinesAppended(const std::vector<std::string>& lines) override;
  void TimerChanged(FormTimer timer, const TimerState& state) override;

  // What a tick of the receive Timer runs; until one is given (and with an
  // empty one) the receive Timer does not count at all.
  void SetReceiveTimerTick(std::function<void()> tick);

 private:
  TForm1& form_;
  Timer pop3s_timer_;
  Timer receive_timer_;
  bool receive_tick_set_ = false;
};

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_CONSOLE_VIEW_H_
