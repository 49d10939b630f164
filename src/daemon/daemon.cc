#include "daemon/daemon.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/command_line.h"
#include "platform/notice.h"

namespace haldwick {
Daemon::Daemon(std::string app_dir)
    : app_dir_(std::move(app_dir)),
      form_(std::make_unique<TForm1>(app_dir_)),
      close_(*form_, *this) {}

Daemon::~Daemon() {
  if (form_ == nullptr) return;
  view_.reset();
}

int Daemon::Run() {
  requests_ = std::make_unique<ControlRequests>(
      app_dir_, [this] { close_.RequestClose(); }, [this] { Reload(); });

  StartUpState();
  // A tick while closing would start fetches that the close has to stop.
  view_->SetReceiveTimerTick([this] {
    if (close_.ReceiveTicksMayRun()) form_->TimerTimer();
  });
  try {
    StartFormWorkers(*form_);
  } catch (const std::exception& e) {
    // A gateway without its server or its fetches has nothing to do: what
    // did start ends again, and the settings are saved as at any close.
    ShowNotice(std::string("haldwickd: ") + e.what());
    exit_code_ = kExitFailure;
    close_.RequestClose();
  }
  loop_.Run();  // until the close has gone on (CloseView)

  const bool workers_ended = close_.Finish(
      kWorkerEndLimit, {.run = [this] { loop_.Run(); }, .quit = [this] { loop_.Quit(); }});
  if (!workers_ended) {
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
  form.windowPlacement.noWindow = true;  // the window's keys are the window's
}

int Daemon::ReceiveOnce() {
  // One stop is enough: a fetch still looking its server up keeps it and
  // fails its connect at once.
  requests_ = std::make_unique<ControlRequests>(
      app_dir_, [this] { form_->StopReceiving(); }, Task());
  StartUpState();
  TForm1& form = *form_;
  if (form.settings.urlList.Strings.empty()) LogEmptyUrlListHint(form);
  // Done when the sequencer and the last fetch it started have ended: the
  // last of their ends ends the loop.
  form.SetWorkerEndWatcher([this, &form] {
    if (WorkersEnded(form)) loop_.Quit();
  });
  form.TimerTimer();
  loop_.Run();
  form.SetWorkerEndWatcher({});
  return form.faultedFetches > 0 ? kExitFailure : 0;
}

void Daemon::ShowBusy() {
  ShowNotice(
      "メール処理中です。 (A POP3 session or the storing of fetched mail is in "
      "progress; haldwickd saves its settings and exits once it has ended.)");
}

void Daemon::CloseView() { loop_.Quit(); }

void Daemon::ShowSaveFailure(const std::string& reason) {
  ShowNotice("haldwickd: the settings were not saved: " + reason);
  exit_code_ = kExitFailure;
}

void Daemon::Reload() {
  if (close_.step() != CloseStep::kOpen) return;
  TForm1& form = *form_;
  form.SettingsLoad();
  form.windowPlacement.noWindow = true;
  form.ApplySettings();
}

}  // namespace haldwick
