#include "daemon/daemon.h"

#include <csignal>
#include <exception>
#include <utility>

#include "app/command_line.h"
#include "platform/notice.h"

namespace haldwick {
Daemon::Daemon(std::string app_dir)
    : app_dir_(std::move(app_dir)), form_(std::make_unique<TForm1>(app_dir_)) {}

Daemon::~Daemon() {
  if (form_ == nullptr) return;
  view_.reset();
}

int Daemon::Run() {
  HandleSignal(SIGINT, [this] { RequestClose(); });
  HandleSignal(SIGTERM, [this] { RequestClose(); });
  HandleSignal(SIGHUP, [this] { Reload(); });
  // A reader of standard output that goes away must not end the gateway.
  HandleSignal(SIGPIPE, [] {});
  close_poll_.SetInterval(kWorkerEndPoll.count());
  close_poll_.SetOnTimer([this] { TryClose(); });

  StartUpState();
  // A tick while closing would start fetches that the close has to stop.
  view_->SetReceiveTimerTick([this] {
    if (!closing_) form_->TimerTimer();
  });
  try {
    StartFormWorkers(*form_);
  } catch (const std::exception& e) {
    // A gateway without its server or its fetches has nothing to do: what
    // did start ends again, and the settings are saved as at any close.
    ShowNotice(std::string("haldwickd: ") + e.what());
    exit_code_ = kExitFailure;
    RequestClose();
  }
  loop_.Run();
  close_poll_.SetEnabled(false);

  if (!WorkersEnded(*form_)) {
    // A thread did not end in time: it may still reach the window, so the
    // window stays for the little time the process has left.
    view_.release();
    form_.release();
  }
  return exit_code_;
}

void Daemon::StartUpState() {
  TForm1& form = *form_;
  // Every line goes to standard output as it comes; a copy kept beside it
  // would only grow for the life of the gateway.
  form.SetMemoLineLimit(0);
  view_ = std::make_unique<ConsoleView>(form);
  LoadFormState(form);
}

int Daemon::ReceiveOnce() {
  auto stop = [this] {
    closing_ = true;
    form_->StopReceiving();
  };
  HandleSignal(SIGINT, stop);
  HandleSignal(SIGTERM, stop);
  HandleSignal(SIGPIPE, [] {});
  StartUpState();
  TForm1& form = *form_;
  form.TimerTimer();
  // Done when the sequencer and the last fetch it started have ended. A stop
  // is repeated: one that came before a fetch had its connection open (a
  // name lookup) reaches it once the connection exists.
  close_poll_.SetInterval(kWorkerEndPoll.count());
  close_poll_.SetOnTimer([this, &form] {
    if (closing_) AskWorkersToEnd(form);
    if (WorkersEnded(form)) loop_.Quit();
  });
  close_poll_.SetEnabled(true);
  loop_.Run();
  close_poll_.SetEnabled(false);
  return form.faultedFetches > 0 ? kExitFailure : 0;
}

void Daemon::RequestClose() {
  if (closing_) return;
  closing_ = true;
  // Fetching stops first: a fetch waiting for a session gives up, and one
  // that is storing is waited for below like a session.
  form_->StopReceiving();
  close_poll_.SetEnabled(true);
  TryClose();
}

void Daemon::TryClose() {
  TForm1& form = *form_;
  const auto now = std::chrono::steady_clock::now();
  if (!ending_workers_) {
    if (!FormMayClose(form)) {
      if (!told_busy_) {
        told_busy_ = true;
        ShowNotice(
            "メール処理中です。 (A POP3 session or the storing of fetched mail is in "
            "progress; haldwickd saves its settings and exits once it has ended.)");
      }
      return;
    }
    // Nothing is in progress, and nothing can begin but on this thread. The
    // settings go to disk before the wait, which a supervisor may cut short.
    ending_workers_ = true;
    workers_deadline_ = now + kWorkerEndLimit;
    SaveSettings();
  }
  // Asked again at every poll: a server that had not reported running yet,
  // or a fetch that had no connection yet, takes the request only later.
  AskWorkersToEnd(form);
  if (!WorkersEnded(form) && now < workers_deadline_) return;
  close_poll_.SetEnabled(false);
  loop_.Quit();
}

void Daemon::SaveSettings() {
  try {
    form_->SettingsSave();
  } catch (const std::exception& e) {
    ShowNotice(std::string("haldwickd: the settings were not saved: ") + e.what());
    exit_code_ = kExitFailure;
  }
}

void Daemon::Reload() {
  if (closing_) return;
  TForm1& form = *form_;
  form.SettingsLoad();
  form.ApplySettings();
}

}  // namespace haldwick
