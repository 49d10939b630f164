// The life of the main window's state from start to close, shared by the
// window (haldwick) and haldwickd, so that both start and end the gateway
// the same way. The window adds its own steps (controls, geometry, tray)
// between these. Main thread only.
#ifndef HALDWICK_APP_START_UP_H_
#define HALDWICK_APP_START_UP_H_

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"

namespace haldwick {

class TForm1;
struct CommandLine;

// --- The start of a program, before the gateway's state exists ---
//
// Both programs start in these steps, each shared here; a program adds only
// its own between them (the toolkit's application object, its own flags,
// its view and its answer to a second start's request to come forward):
//
//   if (auto end = AnswerCommandLine(program, line)) return *end;
//   std::optional<std::string> app_dir = OpenAppDir(program, line);
//   if (!app_dir) return kExitFailure;
//   InstanceStart instance = TakeInstanceLock(program, *app_dir);
//   if (instance.failed) return kExitFailure;
//   if (instance.lock == nullptr) return EndSecondStart(program, *app_dir);
//   ... the program runs, holding instance.lock until it ends.

// What a program gives the shared steps.
struct ProgramStart {
  std::string_view name;               // in --version and before a command-line fault
  void (*print_usage)(std::FILE* to);  // the program's usage text
  // Put before the text of a notice that ends the start: on haldwickd's
  // standard error the program names itself; a window's box has its title.
  std::string_view notice_prefix;
  // --help when no application directory can be named (no home directory
  // is known): true, the usage ends with a line that says why and the
  // answer is 0; false, the start fails as it would without --help, with a
  // notice and kExitFailure, before any usage.
  bool help_without_app_dir = false;
  // A second start says in a notice that it ends (a window's second start
  // says nothing: the first window coming forward is the answer).
  bool tell_second_start = false;
};

// The desktop program's start, the same whichever window shows it.
constexpr ProgramStart WindowProgramStart(void (*print_usage)(std::FILE* to)) {
  return {.name = "haldwick",
          .print_usage = print_usage,
          .notice_prefix = "",
          .help_without_app_dir = true,
          .tell_second_start = false};
}

// The steps that may end the start at once, in this order: a fault in the
// command line ("<name>: <fault>" and the usage on standard error,
// kExitUsage); --version; --help (the usage and the application directory
// a start would use, on standard output; nothing is created), 0. Returns
// nullopt when the start goes on.
std::optional<int> AnswerCommandLine(const ProgramStart& program, const CommandLine& line);

// The application directory of the command line, created when missing
// (ResolveAppDir); nullopt after a notice of what failed.
std::optional<std::string> OpenAppDir(const ProgramStart& program, const CommandLine& line);

struct InstanceStart {
  bool failed = false;                 // the lock could not be had; a notice said why
  std::unique_ptr<InstanceLock> lock;  // null and not failed: another instance holds it
};

// Takes the instance lock of `app_dir` for the life of the process. The
// caller is the main thread.
InstanceStart TakeInstanceLock(const ProgramStart& program, const std::string& app_dir);

// "Haldwick is already running with the application directory <app_dir>;"
// the start that meets a running instance says this before what it does.
std::string AlreadyRunningText(const std::string& app_dir);

// A second start on `app_dir`: asks the running instance to come forward,
// says so when the program tells it (tell_second_start), and returns 0.
int EndSecondStart(const ProgramStart& program, const std::string& app_dir);

// --- The gateway's state, from start to close ---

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
// LogStartHints' line for the empty URL list alone, for a run that only
// fetches (haldwickd --receive-once).
void LogEmptyUrlListHint(TForm1& form);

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
// Once is enough: every worker keeps the request until it can act on it (a
// server thread not yet listening ends right after it opens its sockets, a
// fetch that has no connection yet fails its connect at once), and each one's
// end reaches TForm1::SetWorkerEndWatcher. The window must let no timer tick
// start work from now on (a fetch's end switches Timer back on).
void AskWorkersToEnd(TForm1& form);

// True when no POP3 server thread, fetch worker or receive-all runs.
bool WorkersEnded(const TForm1& form);

}  // namespace haldwick

#endif  // HALDWICK_APP_START_UP_H_
