#include "app/close_sequence.h"

#include <exception>

#include "app/form1.h"

namespace haldwick {

CloseSequence::CloseSequence(TForm1& form, CloseHost& host) : form_(form), host_(host) {
  poll_.SetInterval(kWorkerEndPoll.count());
  poll_.SetOnTimer([this] { Poll(); });
}

bool CloseSequence::FormCloseQuery() {
  if (FormMayClose(form_)) return true;
  querying_ = true;
  host_.ShowBusy();
  querying_ = false;
  return false;
}

bool CloseSequence::Close() {
  if (ViewClosed()) return true;
  if (!FormCloseQuery()) return false;
  GoOn();
  return true;
}

void CloseSequence::RequestClose() {
  if (step_ != CloseStep::kOpen) return;
  step_ = CloseStep::kWaiting;
  // Fetching stops first: a fetch that has not begun storing gives up, and
  // one that is storing is waited for like a session.
  form_.StopReceiving();
  poll_.SetEnabled(true);
  Poll();
}

void CloseSequence::Poll() {
  if (step_ != CloseStep::kWaiting) {
    poll_.SetEnabled(false);
    return;
  }
  if (FormMayClose(form_)) {
    if (querying_) return;
    GoOn();
    return;
  }
  if (told_busy_) return;
  told_busy_ = true;
  // A window's notice is modal, but its loop runs the polls: the close goes
  // on when the session ends, whether or not anyone is there to press OK.
  host_.ShowBusy();
}

void CloseSequence::GoOn() {
  step_ = CloseStep::kClosed;
  poll_.SetEnabled(false);
  host_.CloseView();
}

bool CloseSequence::Finish(std::chrono::milliseconds limit, const ServeLoop& serve) {
  step_ = CloseStep::kEnded;
  poll_.SetEnabled(false);
  // Nothing is in progress, and nothing can begin but on this thread. The
  // settings go to disk before the wait, which a supervisor may cut short.
  try {
    form_.SettingsSave();
  } catch (const std::exception& e) {
    host_.ShowSaveFailure(e.what());
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Asked again at every poll: a server that had not reported running yet,
    // or a fetch that had no connection yet, takes the request only later.
    AskWorkersToEnd(form_);
    if (WorkersEnded(form_) || Clock::now() >= deadline) break;
    // Serve the workers' main-thread calls: their last one lets go of them.
    serve(kWorkerEndPoll);
  }
  return WorkersEnded(form_);
}

}  // namespace haldwick
