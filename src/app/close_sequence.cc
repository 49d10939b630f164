#include "app/close_sequence.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/form1.h"
#include "platform/main_thread.h"
#include "platform/timer.h"

namespace haldwick {

CloseSequence::CloseSequence(TForm1& form, CloseHost& host)
    : form_(form), host_(host), self_(std::make_shared<CloseSequence*>(this)) {
  // A waiting close looks again whenever the mailbox's marks change.
  form_.mailbox.SetMarkWatcher([this] { PostLook(); });
}

CloseSequence::~CloseSequence() { form_.mailbox.SetMarkWatcher({}); }

void CloseSequence::PostLook() {
  std::weak_ptr<CloseSequence*> self = self_;
  PostToMainThread([self] {
    if (std::shared_ptr<CloseSequence*> alive = self.lock()) (*alive)->Look();
  });
}

bool CloseSequence::FormCloseQuery() {
  if (FormMayClose(form_)) return true;
  querying_ = true;
  host_.ShowBusy();
  querying_ = false;
  // The mailbox may have come free while the refusal showed.
  if (step_ == CloseStep::kWaiting) PostLook();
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
  Look();
}

void CloseSequence::Look() {
  if (step_ != CloseStep::kWaiting) return;
  if (FormMayClose(form_)) {
    if (querying_) return;
    GoOn();
    return;
  }
  if (told_busy_) return;
  told_busy_ = true;
  // A window's notice is modal, but its loop runs the posted looks: the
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
  // Once is enough: a worker that cannot act on the request yet (a fetch
  // still looking its server up, a server not yet listening) keeps it until
  // it can.
  AskWorkersToEnd(form_);
  if (WorkersEnded(form_)) return true;
  // The workers' last main-thread calls let go of them, and the last of
  // them ends the wait; the deadline ends it too.
  Timer deadline;
  deadline.SetInterval(std::max<std::int64_t>(limit.count(), 1));
  deadline.SetOnTimer([&] {
    deadline.SetEnabled(false);
    serve.quit();
  });
  form_.SetWorkerEndWatcher([this, &serve] {
    if (WorkersEnded(form_)) serve.quit();
  });
  // No worker's end may reach the loop's quit once the loop is gone.
  struct Unwatch {
    TForm1& form;
    ~Unwatch() { form.SetWorkerEndWatcher({}); }
  } unwatch{form_};
  deadline.SetEnabled(true);
  serve.run();
  return WorkersEnded(form_);
}

}  // namespace haldwick
