// The main window of haldwick (Form1): the face of TForm1. It shows the
// activity log pane `Memo`, the status bar with its three panels, the main
// menu with the receive menu's URL items, and, while the window is hidden,
// the tray entry; it counts the window's two timers; and it runs the
// start-up sequence when it is made and the close path when it is closed.
//
// Everything here runs on the GUI thread (the core's main thread). Workers
// change what the window shows only through TForm1, inside main-thread
// calls, and TForm1 tells this window through FormView.
#ifndef HALDWICK_APP_QT_FORM1_WINDOW_H_
#define HALDWICK_APP_QT_FORM1_WINDOW_H_

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/close_sequence.h"
#include "app/form1.h"
#include "app/form_view.h"
#include "app/start_up.h"
#include "platform/timer.h"

class QAction;
class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class QLabel;
class QMenu;

namespace haldwick {

class LogPane;

class Form1Window final : public QMainWindow, public FormView, public CloseHost {
  Q_OBJECT

 public:
  // Where the notice of new mail goes: the tray entry's balloon while the
  // entry shows, else the desktop's notification service.
  enum class NoticeChannel { kTrayBalloon, kDesktop };
  using NewMailNotifier =
      std::function<void(NoticeChannel channel, const QString& title, const QString& text)>;

  struct Options {
    // Whether the desktop offers a tray; unset: ask it. Without a tray the
    // window never hides: minimising only minimises.
    std::optional<bool> tray_available;
    // Shows the notice of new mail; unset: the tray balloon or a
    // freedesktop notification over D-Bus.
    NewMailNotifier notify_new_mail;
    // The workers' timings; tests shorten them.
    WorkerTimings timings;
  };

  // Makes TForm1 on `app_dir` and runs the
  // start-up sequence: the controls, the icon, the caption, the mailbox
  // directory, the settings with the window's bounds, the receive menu, the
  // message count, the window shown (or, with TaskTray, hidden in the
  // tray), the POP3 server thread and the receive timer (with UseTimer a
  // receive-all at once). The workers' main-thread calls run once the
  // event loop runs. A failure to start a worker is shown as a notice.
  explicit Form1Window(const std::string& app_dir, Options options = {});
  // Call FinishClose first; a window whose workers did not end in time must
  // not be destroyed (they may still reach it).
  ~Form1Window() override;

  TForm1& form() { return *form_; }
  bool tray_available() const { return tray_available_; }

  // --- Operations of the window ---

  // Hides the window and shows the tray entry (with no tray: minimises).
  void HideToTray();
  // Shows the window (restored if minimised), raises and activates it, and
  // removes the tray entry.
  void RestoreFromTray();
  // What a second start asks for: shows the window (restored if minimised)
  // and raises it, but leaves the tray entry and the tray state as they are.
  void ComeForward();
  // A click on the tray entry. A left click hides a shown window and
  // restores a hidden one; the right click opens the tray menu, which Qt
  // does itself.
  void TrayMessage(QSystemTrayIcon::ActivationReason reason);
  // Whether the window may close; shows "メール処理中です。" when not.
  bool FormCloseQuery();
  // A close that the system asks for (SIGTERM, SIGINT): stops fetching at
  // once, then closes the window as soon as FormMayClose allows, looking
  // again whenever a session or a store ends. While it waits for one it
  // says "メール処理中です。" once, and no receive timer tick
  // starts work. A second request adds nothing. (CloseSequence)
  void RequestClose();
  // Preferences (F8): refused during a POP3 session, else the modal TForm2.
  void Preferences1Click();
  // Information: the modal TForm7.
  void Info1Click();
  // Opens a web or mail address with the desktop; the result is ignored.
  void OpenWithShell(const std::string& text);

  // The close path after the window has closed: removes the tray entry,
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
  // Remembers the placement, closes the window (when the user's close is
  // not already closing it) and emits Closed.
  void CloseView() override;
  void ShowSaveFailure(const std::string& reason) override;

 signals:
  // The window has closed (FormCloseQuery allowed it).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  QAction* AddMenuItem(QMenu* menu, const char* name, const QString& caption,
                       const QKeySequence& shortcut = {});
  void ApplyPlacement();
  void ReadPlacement();
  void ShowFormState();
  void RememberNormalBounds();
  void UpdateTrayToolTip();
  void NotifyNewMail(NoticeChannel channel, const QString& title, const QString& text);
  void ShowLogMenu(const QPoint& at);
  // Runs a handler; what it throws is shown as a notice.
  template <typename F>
  void Guarded(F handler);

  std::unique_ptr<TForm1> form_;
  CloseSequence close_;
  bool in_close_event_ = false;  // closeEvent runs: the window is closing already
  bool tray_available_ = false;

  // Menus and items, named as in the window definition.
  QMenu* FileMenu = nullptr;
  QAction* Clear1 = nullptr;
  QAction* ExitMenu = nullptr;
  QMenu* ReceiveMenu = nullptr;
  QAction* KA1 = nullptr;
  QAction* N2 = nullptr;
  std::vector<QAction*> url_items_;  // the URL items, after N2
  QMenu* KP1 = nullptr;
  QAction* Stop = nullptr;
  QMenu* KPOP31 = nullptr;
  QAction* StartPOP3S1 = nullptr;
  QAction* StopPOP3S1 = nullptr;
  QMenu* Show1 = nullptr;
  QAction* KT1 = nullptr;
  QMenu* O1 = nullptr;
  QAction* Preferences1 = nullptr;
  QAction* Info1 = nullptr;
  QMenu* PopupMenu1 = nullptr;  // the tray menu
  QMenu* PopupMenu2 = nullptr;  // the log pane's menu

  LogPane* Memo = nullptr;
  std::array<QLabel*, kStatusPanelCount> panels_{};
  QSystemTrayIcon* tray_ = nullptr;
  std::string tray_tip_;  // the tray record's tip; the tool tip adds the count
  NewMailNotifier notify_new_mail_;
  // The bounds of the last normal state: a window hidden in the tray from a
  // minimised state still has them to save.
  QRect normal_bounds_;

  // The window's timers, counted by the core's timer backend.
  haldwick::Timer Timer;
  haldwick::Timer POP3STimer;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_FORM1_WINDOW_H_
