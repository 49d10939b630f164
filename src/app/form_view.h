// What a window shows of TForm1, and the small value types they share.
// TForm1 tells its FormView of every change of its visible state; a window
// overrides what it can show. Every call comes on the main thread.
#ifndef HALDWICK_APP_FORM_VIEW_H_
#define HALDWICK_APP_FORM_VIEW_H_

#include <cstddef>
#include <string>
#include <vector>

namespace haldwick {

// The icon the tray entry, the window and the task bar button show.
enum TrayState { TrayNormal = 0, TrayReceiving = 1, TrayNewMail = 2 };

// The notification-area record as far as this program decides it: the icon
// of the current state and the tip. The tip field of the system's record
// holds 63 characters and a terminator.
constexpr std::size_t kTrayTipMaxChars = 63;
struct TrayIconData {
  TrayState icon = TrayNormal;
  std::string tip;
};

// The menu items whose enabled marks the program changes.
enum class MenuItem { ReceiveMenu, Stop, StartPOP3S1, StopPOP3S1 };
constexpr int kMenuItemCount = 4;

enum class FormTimer { Timer, POP3STimer };
constexpr int kFormTimerCount = 2;
struct TimerState {
  bool enabled = false;
  int interval_ms = 0;  // 0 never fires
};

// StatusBar: 0 receiving, 1 message count, 2 POP3 server state.
constexpr int kStatusPanelCount = 3;

// A URL item of the receive menu: its caption is the URL unchanged (an "&"
// in it is not escaped); shortcut_digit n means Ctrl+n, 0 none.
struct ReceiveMenuItem {
  std::string caption;
  int shortcut_digit = 0;
};

class FormView {
 public:
  virtual ~FormView() = default;

  virtual void StatusPanelChanged(int /*panel*/, const std::string& /*text*/) {}
  virtual void MenuEnabledChanged(MenuItem /*item*/, bool /*enabled*/) {}
  virtual void TimerChanged(FormTimer /*timer*/, const TimerState& /*state*/) {}
  // The tray record changed (the tray entry, if shown, and the window and
  // task bar icons follow it).
  virtual void TrayIconChanged(const TrayIconData& /*data*/) {}
  virtual void ReceiveMenuChanged(const std::vector<ReceiveMenuItem>& /*items*/) {}
  // A store took in `count` (> 0) new messages.
  virtual void NewMailStored(std::size_t /*count*/) {}
  // Lines added at the end of the activity log pane.
  virtual void LogLinesAppended(const std::vector<std::string>& /*lines*/) {}
  virtual void LogCleared() {}
};

}  // namespace haldwick

#endif  // HALDWICK_APP_FORM_VIEW_H_
