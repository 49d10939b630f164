// The life of the main window's state from start to close, shared by the
// window (haldwick) and haldwickd, so that both start and end the gateway
// the same way. The window adds its own steps (controls, geometry, tray)
// between these. Main thread only.
#ifndef HALDWICK_APP_START_UP_H_
#define HALDWICK_APP_START_UP_H_

#include <chrono>

namespace haldwick {

class TForm1;

// How often a close that waits for the workers looks again.
inline constexpr std::chrono::milliseconds kWorkerEndPoll{100};
// How long a close waits for the workers once nothing is in progress: a
// stopped server only has to leave accept, an aborted fetch its receive.
inline constexpr std::chrono::milliseconds kWorkerEndLimit{5000};

// The start-up steps before the window is shown, in this order: creates
// mailBoxDir (one level; a failure is ignored here and shows where the
// mailbox is used), a warning line in the activity log for the application
// directory and for mailBoxDir each when others can read or enter it,
// RecoverMailbox, SettingsLoad (settings, window placement, both lists),
// trayState TrayNormal with both guard flags false, BuildReceiveMenu,
// UpdateMessageCount, no worker handles. Never throws.
void LoadFormState(TForm1& form);

// One activity log line for each thing that keeps a first start from doing
// anything, with where to set it: no USER or PASS (nobody can log in), an
// empty URL list (nothing is fetched).
void LogStartHints(TForm1& form);

// The last start-up steps: LogStartHints, StartPOP3Server, then
// StartReceiveTimer (the interval from the settings, enabled = UseTimer, and
// with UseTimer one receive-all at once). The workers' first main-thread
// calls run once the main loop runs. Throws what creating a worker thread
// throws.
void StartFormWorkers(TForm1& form);

// Whether the window may close: not while a POP3 session or a store of
// fetched mail is in progress, since both rewrite the mailbox lists.
bool FormMayClose(const TForm1& form);

// The close, once FormMayClose allowed it: switches both timers off, asks a
// running receive-all and fetch to stop and a running POP3 server to end.
// Call it again at every poll until WorkersEnded: a server thread that had
// not yet reported running can be stopped only once it has, and a fetch
// worker that had no connection yet when it was aborted is aborted again.
// The window must let no timer tick start work from now on (a fetch's end
// switches Timer back on).
void AskWorkersToEnd(TForm1& form);

// True when no POP3 server thread, fetch worker or receive-all runs.
bool WorkersEnded(const TForm1& form);

}  // namespace haldwick

#endif  // HALDWICK_APP_START_UP_H_
