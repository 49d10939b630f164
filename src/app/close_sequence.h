// The close of the gateway, for every front end: when a close may go on,
// what it says while it waits, when the view goes, the save, and the end of
// the workers. A front end shows the steps (CloseHost) and forwards its
// user's and its system's commands; it writes none of the steps itself.
//
//   kOpen --RequestClose--> kWaiting --mailbox free--> kClosed --Finish--> kEnded
//     `-------------Close, mailbox free-----------------^
//
// How a front end uses it (main thread only, like everything here):
//   - make one CloseSequence beside its TForm1, with itself as the host;
//   - the user's close (an exit item, the window's close button) calls
//     Close(): false means refused, and the busy notice has been shown;
//   - the system's close (SIGTERM, SIGINT, a console event, a logoff) calls
//     RequestClose(): it stops fetching at once and closes as soon as no
//     POP3 session and no store is in progress, told so by the mailbox's
//     marks (a main-thread call posted when one changes), and says once
//     that it waits;
//   - CloseView (the host's) takes the view down and ends the main loop;
//     once the loop has ended, the front end calls Finish, which saves the
//     settings and runs the loop again (ServeLoop) until the last worker's
//     end, or its deadline, quits it;
//   - a receive timer tick starts work only while ReceiveTicksMayRun(), a
//     POP3STimer tick only while !ViewClosed().
#ifndef HALDWICK_APP_CLOSE_SEQUENCE_H_
#define HALDWICK_APP_CLOSE_SEQUENCE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/start_up.h"
#include "platform/timer.h"

namespace haldwick {

class TForm1;

// What a front end does at the steps of a close. Main thread.
class CloseHost {
 public:
  virtual ~CloseHost() = default;
  // The mailbox is busy: a user's close is refused, a requested one waits.
  // A window shows "メール処理中です。"; it may run a nested loop meanwhile.
  virtual void ShowBusy() = 0;
  // The close goes on: the view goes (a window remembers its placement and
  // closes) and the front end ends its main loop, then calls Finish.
  virtual void CloseView() = 0;
  // The settings could not be written at the close; `reason` says why.
  virtual void ShowSaveFailure(const std::string& reason) = 0;
};

enum class CloseStep {
  kOpen,     // no close asked for
  kWaiting,  // the system asked: fetching stopped, waiting for the mailbox
  kClosed,   // the view has gone; Finish comes next
  kEnded,    // Finish ran: the settings saved, the workers asked to end
};

class CloseSequence {
 public:
  // The front end's main loop, as Finish runs it while it waits for the
  // workers: `run` serves it (the workers' main-thread calls, the timers)
  // until `quit`, which Finish calls from inside a call that the loop runs:
  // the last worker's end, or a timer at the deadline.
  struct ServeLoop {
    std::function<void()> run;
    std::function<void()> quit;
  };

  // `form` and `host` must outlive the sequence.
  CloseSequence(TForm1& form, CloseHost& host);
  ~CloseSequence();
  CloseSequence(const CloseSequence&) = delete;
  CloseSequence& operator=(const CloseSequence&) = delete;

  // FormCloseQuery: whether a close may go on now (FormMayClose); when not,
  // ShowBusy, every time it is asked.
  bool FormCloseQuery();
  // The user's close: true once the close has gone on (now, through
  // CloseView, or before); false when it is refused. A refusal leaves a
  // requested close waiting as it was.
  bool Close();
  // The system's close. A second request, or one after the close has gone
  // on, adds nothing.
  void RequestClose();
  // The close path after the view has gone and the main loop has ended:
  // writes the settings (a failure goes to ShowSaveFailure), then asks every
  // worker to end, once, and serves the loop until the last one has told the
  // form that it let go (TForm1::SetWorkerEndWatcher), for at most `limit`.
  // Returns whether they all ended; a front end whose workers did not must
  // keep its view and TForm1 (a worker may still reach them).
  bool Finish(std::chrono::milliseconds limit, const ServeLoop& serve);

  CloseStep step() const { return step_; }
  // No close asked for yet: a receive timer tick may start a fetch.
  bool ReceiveTicksMayRun() const { return step_ == CloseStep::kOpen; }
  // The view has gone (or is going): nothing may start work or show it.
  bool ViewClosed() const { return step_ == CloseStep::kClosed || step_ == CloseStep::kEnded; }

 private:
  // A waiting close looks at the mailbox's marks: it goes on when they are
  // free, else says once that it waits. Run when a mark changes.
  void Look();
  // Runs Look on the main thread soon, unless the sequence is gone by then.
  void PostLook();
  void GoOn();

  TForm1& form_;
  CloseHost& host_;
  CloseStep step_ = CloseStep::kOpen;
  bool told_busy_ = false;
  // FormCloseQuery is showing its refusal: a close that goes on meanwhile
  // would take the view down under the user's refused close, which the
  // front end then ignores; the look waits until the refusal is through.
  bool querying_ = false;
  // Lives as long as the sequence: a posted look that finds it gone does
  // nothing.
  std::shared_ptr<CloseSequence*> self_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_CLOSE_SEQUENCE_H_
