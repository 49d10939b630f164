#include "app/close_sequence.h"

#include <exception>

#include "app/form1.h"
#include "platform/main_thread.h"

namespace haldwick {

CloseSequence::CloseSequence(TForm1& form, CloseHost& host)
    : form_(form), host_(host), self_(std::make_shared<CloseSequence*>(this)) {
  // A waiting close looks again whenever the mailbox's marks change.
  form_.mailbox.SetMarkWatcher([this] { PostPoll(); });
}

CloseSequence::~CloseSequence() { form_.mailbox.SetMarkWatcher({}); }

void CloseSequence::PostPoll() {
  std::weak_ptr<CloseSequence*> self = self_;
  PostToMainThread([self] {
    if (std::shared_ptr<CloseSequence*> alive = self.lock()) (*alive)->Poll();
  });
}

bool CloseSequence::FormCloseQuery() {
  if (FormMayClose(form_)) return true;
  querying_ = true;
  host_.ShowBusy();
  querying_ = false;
  // The mailbox may have come free while the refusal showed.
  if (step_ == CloseStep::kWaiting) PostPoll();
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
  Poll();
}

void CloseSequence::Poll() {
  if (step_ != CloseStep::kWaiting) return;
  if (FormMayClose(form_)) {
    if (querying_) return;
    GoOn();
    return;
  }
  if (told_busy_) return;
  told_busy_ = true;
  // A window's notice is modal, but its loop runs the posted polls: the
  // close goes on when the session ends, whether or not anyone is there to
  // press OK.
  host_.ShowBusy();
}

void CloseSequence::GoOn() {
  step_ = CloseStep::kClosed;
  host_.CloseView();
}

bool CloseSequence::Finish(std::chrono::milliseconds limit, const ServeLoop& serve) {
  step_ = CloseStep::kEnded;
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
