#include "daemon/daemon.h"

#include <csignal>
#include <exception>
#include <utility>

#include "platform/file.h"
#include "platform/main_thread.h"
#include "platform/notice.h"

namespace haldwick {

Daemon::Daemon(std::string app_dir)
    : app_dir_(std::move(app_dir)), form_(std::make_unique<TForm1>(app_dir_)) {}

Daemon::~Daemon() {
  if (form_ == nullptr) return;
  view_.reset();
  Form1 = nullptr;
}

int Daemon::Run() {
  HandleSignal(SIGINT, [this] { RequestClose(); });
  HandleSignal(SIGTERM, [this] { RequestClose(); });
  HandleSignal(SIGHUP, [this] { Reload(); });
  // A reader of standard output that goes away must not end the gateway.
  HandleSignal(SIGPIPE, [] {});
  close_poll_.SetInterval(kClosePoll.count());
  close_poll_.SetOnTimer([this] { TryClose(); });

  StartUp();
  loop_.Run();
  close_poll_.SetEnabled(false);

  if (form_->pop3sThread != nullptr) {
    // The server thread did not end in time: it may still reach the window,
    // so the window stays for the little time the process has left.
    view_.release();
    form_.release();
  }
  return exit_code_;
}

void Daemon::StartUp() {
  TForm1& form = *form_;
  Form1 = &form;
  view_ = std::make_unique<ConsoleView>(form);
  CreateDirectory(form.mailBoxDir);  // a failure shows where the mailbox is used
  form.SettingsLoad();
  form.trayState = TrayNormal;
  form.sessionActive = false;
  form.storeActive = false;
  form.UpdateMessageCount();
  form.StartPOP3Server();
}

void Daemon::RequestClose() {
  if (closing_) return;
  closing_ = true;
  close_poll_.SetEnabled(true);
  TryClose();
}

void Daemon::TryClose() {
  TForm1& form = *form_;
  if (!stopping_server_) {
    if (form.sessionActive || form.storeActive) {
      if (!told_busy_) {
        told_busy_ = true;
        ShowNotice(
            "メール処理中です。 (A POP3 session or the storing of fetched mail is in "
            "progress; haldwickd saves its settings and exits once it has ended.)");
      }
      return;
    }
    // Nothing is in progress, and nothing can begin but on this thread: stop
    // the server here, so that it cannot reach the window once it is gone.
    stopping_server_ = true;
    server_stop_deadline_ = std::chrono::steady_clock::now() + kServerStopLimit;
    form.SetTimerEnabled(FormTimer::POP3STimer, false);  // no restart now
  }
  // A thread that has not yet reported running can be stopped only once it
  // has; a second stop does nothing more.
  if (form.pop3sRunning) form.StopPOP3Server();
  if (form.pop3sThread != nullptr &&
      std::chrono::steady_clock::now() < server_stop_deadline_) {
    return;
  }
  Close();
}

void Daemon::Close() {
  close_poll_.SetEnabled(false);
  try {
    form_->SettingsSave();
  } catch (const std::exception& e) {
    ShowNotice(std::string("haldwickd: the settings were not saved: ") + e.what());
    exit_code_ = 1;
  }
  loop_.Quit();
}

void Daemon::Reload() {
  if (closing_) return;
  form_->SettingsLoad();
  form_->RestartPOP3Server();
}

}  // namespace haldwick
