/*
 * Copies the form's timer states onto two real timers, pulling the current state at set-up and
 * taking later changes through TimerChanged.
 */
#include "daemon/console_view.h"

#include <cstdio>
#include <utility>

namespace haldwick {

ConsoleView::ConsoleView(TForm1& form) : form_(form) {
  pop3s_timer_.SetOnTimer([this] { form_.POP3STimerTimer(); });
  TimerChanged(FormTimer::POP3STimer, form_.Timer(FormTimer::POP3STimer));
  form_.SetView(this);
}

ConsoleView::~ConsoleView() {
  // Detached first, so the form no longer holds a view that is being torn down.
  form_.SetView(nullptr);
  pop3s_timer_.SetEnabled(false);
  receive_timer_.SetEnabled(false);
}

void ConsoleView::LogLinesAppended(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

void ConsoleView::TimerChanged(FormTimer timer, const TimerState& state) {
  if (timer == FormTimer::Timer) {
    receive_timer_.SetInterval(state.interval_ms);
    // Enabled in the form but without a tick, the timer stays off until SetReceiveTimerTick
    // applies the form's state again.
    receive_timer_.SetEnabled(state.enabled && receive_tick_set_);
    return;
  }
  pop3s_timer_.SetInterval(state.interval_ms);
  pop3s_timer_.SetEnabled(state.enabled);
}

void ConsoleView::SetReceiveTimerTick(std::function<void()> tick) {
  // Read before the move below, which leaves tick unspecified.
  receive_tick_set_ = static_cast<bool>(tick);
  receive_timer_.SetOnTimer(std::move(tick));
  TimerChanged(FormTimer::Timer, form_.Timer(FormTimer::Timer));
}

}  // namespace haldwick
