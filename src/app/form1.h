// TForm1: the main window's state and logic, kept apart from any window
// toolkit. It owns the settings, the handles of the worker threads, the
// mailbox's owner with its two marks, the tray state, the receive menu's URL items, the
// status panels, the menu and timer marks and the activity log pane (Memo).
// A window (the Qt window, or haldwickd's console) shows that state through a
// FormView.
//
// TForm1 is the host of the worker threads: it starts them, handing each
// itself (through the narrow host interface the worker knows), the mailbox
// and its timing, and each worker tells it by name what the window
// should show (fetch started, fetch ended, server running ...).
//
// Threads: every member function runs on the main thread. Workers reach the
// window only through CallOnMainThread; they take the mailbox on their own
// threads (Mailbox::Acquire), whose marks sessionActive and storeActive the
// window reads.
#ifndef HALDWICK_APP_FORM1_H_
#define HALDWICK_APP_FORM1_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_view.h"
#include "app/settings.h"
#include "log/log_writer.h"
#include "imap/imap_server_host.h"
#include "imap/inbox_view.h"
#include "mailbox/mailbox.h"
#include "pop3/pop3_server_host.h"
#include "retrieval/fetch_host.h"

namespace haldwick {

// The activity log pane holds this many lines at most: a gateway that runs
// for months, or a server that answers with a huge error page, must not grow
// the window's memory without end.
inline constexpr std::size_t kMemoMaxLines = 10000;

class TPOP3SThread;
namespace imap {
class ImapServerThread;
}
class THTTPThread;
class TCheckThread;

// The timings of the workers TForm1 starts. Tests shorten them.
struct WorkerTimings {
  FetchTiming fetch;
  POP3ServerTiming pop3Server;
  imap::ImapServerTiming imapServer;
};

class TForm1 final : public POP3ServerHost,
                     public imap::ImapServerHost,
                     public FetchHost,
                     public CheckHost {
 public:
  // `app_dir` is the application directory (GetAppDir, ResolveAppDir);
  // mailBoxDir lies in it, and the workers' log writers take
  // ErrorLogPath(appDir). Nothing is created or read here: the start-up
  // sequence does that.
  explicit TForm1(std::string app_dir);
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The window that shows this state; null shows nothing. Not owned.
  void SetView(FormView* view);

  // --- Shared with the worker threads ---

  // Each worker sets its own handle back to null as its last act. Not owned:
  // workers delete themselves.
  THTTPThread* fetchThread = nullptr;
  TCheckThread* checkThread = nullptr;
  TPOP3SThread* pop3sThread = nullptr;
  imap::ImapServerThread* imapThread = nullptr;

  // Where IMAP sessions get INBOX. Not owned; set before the server starts
  // (a test's own INBOX). Null: MailBox2 through the mailbox's owner, set at
  // the first start.
  imap::ImapViewFactory* imapViews = nullptr;

  // Called on the main thread each time a worker has let go of the form
  // (its handle above is null again), so that a close waits on it rather
  // than looking again and again. Empty: nobody is told. It must not throw.
  void SetWorkerEndWatcher(std::function<void()> watcher);

  // The mailbox that POP3 sessions and stores take in turn, and its two
  // marks under the names the window's code tests.
  Mailbox mailbox;
  MailboxFlag& sessionActive = mailbox.sessionActive;
  MailboxFlag& storeActive = mailbox.storeActive;

  // Handed to every worker at its start.
  WorkerTimings timings;

  // How many fetches have reported a fault since the start (haldwickd
  // --receive-once ends with 1 when any did).
  int faultedFetches = 0;

  bool pop3sRunning = false;
  // The SHA-256 fingerprint of the POP3 server's certificate, as the
  // Preferences and Information dialogs show it; empty without TLS.
  std::string pop3CertificateFingerprint;
  TrayState trayState = TrayNormal;  // never TrayReceiving
  TrayIconData trayIconData;

  std::string appDir;      // the application directory, no trailing separator
  std::string mailBoxDir;  // appDir + "/MailBox2"

  // The configuration, with urlList and hostList. Workers copy what they
  // need inside a main-thread call.
  Settings settings;
  WindowPlacement windowPlacement;  // applied to the window at start, read back at exit

  // Reads settings and windowPlacement from the files of appDir; reports
  // through ShowNotice, never throws.
  void SettingsLoad();
  // Writes them back. Throws what haldwick::SettingsSave throws
  // ("Haldwick.INI Write Error.", "Secret Key Error.", "File Write Error.").
  void SettingsSave();

  // Remembers TrayNormal and TrayNewMail (TrayReceiving is shown, not
  // remembered) and gives the tray record, the window and the application
  // the state's icon and the application title as tip.
  void SetTrayState(TrayState state);

  // Tells the window that a store took in `count` (> 0) new messages, so
  // that it can say so on the desktop.
  void NewMailStored(std::size_t count);

  // Panel 1 = number of entries of UIDLLIST.DAT + " Messages "; 0 when the
  // file is missing or unreadable. Completes an interrupted list rewrite first.
  void UpdateMessageCount();

  // --- What the workers tell the window (the host interfaces) ---

  // The POP3 server thread (form1_pop3.cc).
  POP3ServerSettings CopyPOP3ServerSettings() const override;
  void ShowPOP3Running() override;
  void ShowPOP3Certificate(const std::string& fingerprint) override;
  void POP3SessionStarted() override;  // the tray shows no new mail any more
  void POP3SessionEnded() override;    // the message count is shown again
  // Both as a notice box (ShowNotice), which holds the worker until it is
  // dismissed.
  void ShowCertificateUnusable(const std::string& reason) override;
  void ShowListUnreadable(const std::string& path, const std::string& reason) override;
  void ShowPOP3Waiting() override;     // also clears pop3sThread and pop3sRunning

  // The IMAP server thread (form1_imap.cc).
  imap::ImapServerSettings CopyImapServerSettings() const override;
  void ShowImapWaiting() override;  // clears imapThread; starts a restart asked meanwhile

  // The fetch worker, its store and receive-all (form1_receive.cc).
  FetchSettings CopyFetchSettings() const override;
  void FetchStarted() override;
  void MailStored(int new_messages) override;
  void RestoreTrayState() override;
  void FetchEnded(const THTTPThread* worker, bool faulted) override;
  std::vector<std::string> ReceiveURLs() const override;
  bool FetchRunning() const override;
  bool StartFetch(const std::string& url) override;
  void CheckEnded(const TCheckThread* sequencer) override;

  // --- The window's controls as plain state ---

  const std::string& StatusPanel(int panel) const;  // 0..kStatusPanelCount-1
  void SetStatusPanel(int panel, std::string text);

  bool MenuEnabled(MenuItem item) const;
  void SetMenuEnabled(MenuItem item, bool enabled);

  // Switching a timer on or changing its interval restarts its countdown in
  // the view; setting the value it already has tells the view nothing.
  const TimerState& Timer(FormTimer timer) const;
  void SetTimerEnabled(FormTimer timer, bool enabled);
  void SetTimerInterval(FormTimer timer, int interval_ms);

  // The URL items of the receive menu, in menu order (after KA1 and N2).
  const std::vector<ReceiveMenuItem>& ReceiveMenuItems() const { return receive_menu_items_; }
  void SetReceiveMenuItems(std::vector<ReceiveMenuItem> items);

  // The activity log pane. AppendToMemo adds `text` at the end; a text with
  // line breaks (CR LF, CR or LF) becomes several lines, an empty text one
  // empty line. The view is told of every line; the pane keeps only the last
  // MemoLineLimit of them, dropping the oldest. ClearMemo (the user) empties
  // it.
  const std::vector<std::string>& Memo() const { return memo_; }
  void AppendToMemo(std::string_view text) override;
  void ClearMemo();
  // kMemoMaxLines unless changed; 0 keeps no line at all, for a view that
  // shows each line once and never again (haldwickd's standard output).
  std::size_t MemoLineLimit() const { return memo_line_limit_; }
  void SetMemoLineLimit(std::size_t limit);

  // --- Operations built in other files ---

  // POP3 server control (form1_pop3.cc).
  void StartPOP3Server();
  void StopPOP3Server();
  void RestartPOP3Server();
  void POP3STimerTimer();
  // IMAP server control (form1_imap.cc): it starts and ends with the
  // workers and restarts with POP3 after Preferences. IMAPPort 0 leaves it
  // off.
  void StartIMAPServer();
  void StopIMAPServer();
  void RestartIMAPServer();

  // New settings take effect: the receive timer follows UseTimer and
  // interval (a countdown starts afresh only when a value changes), the
  // receive menu the URL list, and the POP3 server restarts with them. Run
  // by Preferences' OK and by haldwickd's SIGHUP.
  void ApplySettings();

  // Receiving (form1_receive.cc).
  void ReceiveURLClick(const ReceiveMenuItem& item);
  void TimerTimer();
  void StopReceiving();
  void BuildReceiveMenu();

 private:
  FormView* view();
  void DropOldestMemoLines();
  void TellWorkerEnded() const;

  FormView* view_ = nullptr;
  std::array<std::string, kStatusPanelCount> status_panels_;
  std::array<bool, kMenuItemCount> menu_enabled_;
  std::array<TimerState, kFormTimerCount> timers_;
  std::vector<ReceiveMenuItem> receive_menu_items_;
  std::vector<std::string> memo_;
  std::size_t memo_line_limit_ = kMemoMaxLines;
  bool imap_restart_pending_ = false;  // a start asked while the old server still ends
  std::unique_ptr<imap::InboxViewFactory> own_imap_views_;  // behind imapViews when none was set
  std::function<void()> worker_end_watcher_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_FORM1_H_
