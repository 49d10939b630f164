// The main window of haldwick.exe (Form1) on the Win32 API: the face of
// TForm1, as the Qt window is on Linux. It shows the activity log pane
// `Memo` (a read-only multi-line edit), the common-controls status bar with
// its three panels, the main menu with the receive menu's URL items, and,
// while the window is hidden, the notification-area entry; it counts the
// window's two timers; and it runs the start-up sequence when it is made
// and the close path when it is closed.
//
// Everything here runs on the GUI thread (the core's main thread, made by
// WinMainThread). Workers change what the window shows only through TForm1,
// inside main-thread calls, and TForm1 tells this window through FormView.
#ifndef HALDWICK_APP_WIN_FORM1_WINDOW_WIN_H_
#define HALDWICK_APP_WIN_FORM1_WINDOW_WIN_H_

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/close_sequence.h"
#include "app/form1.h"
#include "app/form_view.h"
#include "app/start_up.h"
#include "platform/timer.h"

namespace haldwick {

// The class of the main window, which a second start or a test finds it by
// together with the application title.
inline constexpr wchar_t kForm1WindowClass[] = L"TForm1";
// The tray entry's callback message.
inline constexpr UINT kTrayMessage = WM_USER + 1;

class Form1Window final : public FormView, public CloseHost {
 public:
  // Makes TForm1 on `app_dir` and runs the start-up sequence: the controls,
  // the icon, the caption, the mailbox directory, the settings with the
  // window's bounds, the receive menu, the message count, the window shown
  // (or, with TaskTray, hidden in the tray), the POP3 server thread and the
  // receive timer (with UseTimer a receive-all at once). The workers'
  // main-thread calls run once the message loop runs. A failure to start a
  // worker is shown as a notice. Throws MError when the window cannot be
  // made.
  explicit Form1Window(const std::string& app_dir, WorkerTimings timings = {});
  // Call FinishClose first; a window whose workers did not end in time must
  // not be destroyed (they may still reach it).
  ~Form1Window() override;
  Form1Window(const Form1Window&) = delete;
  Form1Window& operator=(const Form1Window&) = delete;

  TForm1& form() { return *form_; }
  HWND hwnd() const { return hwnd_; }
  // Whether the notification-area entry is there now.
  bool TrayShown() const { return tray_shown_; }
  // The tray menu and the log pane's menu, as they open.
  HMENU TrayMenu() const { return PopupMenu1; }
  HMENU LogMenu() const { return PopupMenu2; }
  // Whether the window has closed (the close went on).
  bool Closed() const { return close_.ViewClosed(); }

  // Runs the message loop with the window's shortcut keys until the window
  // has closed.
  void RunMessageLoop();

  // --- Operations of the window ---

  // Hides the window (its task bar button goes) and adds the tray entry.
  void HideToTray();
  // Shows the window (restored if minimised), makes it the foreground
  // window, and deletes the tray entry.
  void RestoreFromTray();
  // What a second start asks for: shows the window (restored if minimised)
  // and brings it forward, but leaves the tray entry as it is.
  void ComeForward();
  // The tray entry's callback: `mouse_message` is the mouse message on it.
  void TrayMessage(UINT mouse_message);
  // Whether the window may close; shows "メール処理中です。" when not.
  bool FormCloseQuery();
  // A close that the system asks for: stops fetching, then closes as soon
  // as no POP3 session and no store is in progress.
  void RequestClose();
  // Preferences (F8): refused during a POP3 session, else the dialog.
  void Preferences1Click();
  void Info1Click();

  // The close path after the window has closed: deletes the tray entry,
  // writes the settings and both lists (a failure is shown as a notice),
  // then asks every worker to end and serves their main-thread calls until
  // they have, for at most `limit`. Returns whether they all ended.
  bool FinishClose(std::chrono::milliseconds limit = kWorkerEndLimit);

  // --- FormView ---
  void StatusPanelChanged(int panel, const std::string& text) override;
  void MenuEnabledChanged(MenuItem item, bool enabled) override;
  void TimerChanged(FormTimer timer, const TimerState& state) override;
  void TrayIconChanged(const TrayIconData& data) override;
  void ReceiveMenuChanged(const std::vector<ReceiveMenuItem>& items) override;
  void NewMailStored(std::size_t count) override;
  void LogLinesAppended(const std::vector<std::string>& lines) override;
  void LogCleared() override;

  // --- CloseHost ---
  void ShowBusy() override;
  void CloseView() override;
  void ShowSaveFailure(const std::string& reason) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK MemoProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void Command(int id);
  void Layout();
  void ApplyPlacement();
  void ReadPlacement();
  void RememberNormalBounds();
  void ShowFormState();
  void ShowWindowNow();
  void UpdateTray(DWORD action);
  void UpdateTrayTip();
  void ShowLogMenu(POINT at);
  template <typename F>
  void Guarded(F handler);

  std::unique_ptr<TForm1> form_;
  CloseSequence close_;
  HWND hwnd_ = nullptr;
  HWND Memo = nullptr;
  HWND StatusBar = nullptr;
  HMENU MainMenu = nullptr;
  HMENU ReceiveMenu = nullptr;  // the popup of メール受信(&M)
  HMENU PopupMenu1 = nullptr;   // the tray menu (its popup)
  HMENU PopupMenu2 = nullptr;   // the log pane's menu (its popup)
  HMENU tray_menu_bar_ = nullptr;
  HMENU log_menu_bar_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HFONT window_font_ = nullptr;
  HFONT memo_font_ = nullptr;
  HBRUSH memo_brush_ = nullptr;
  UINT taskbar_created_ = 0;

  bool tray_shown_ = false;
  bool app_active_ = false;
  bool maximize_on_show_ = false;
  std::size_t memo_lines_ = 0;  // lines the pane shows
  std::size_t url_items_ = 0;   // URL items in the receive menu
  RECT normal_bounds_{};        // the bounds of the last normal state
  TrayIconData tray_data_;

  haldwick::Timer Timer;
  haldwick::Timer POP3STimer;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_FORM1_WINDOW_WIN_H_
