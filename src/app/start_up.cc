/*
 * Holds the steps of a start and an end that take their program-specific parts from a ProgramStart
 * or work on a TForm1. A start answers the command line, finds the application directory and takes
 * its lock; each step tells its caller whether to go on or to end. The form's state is then loaded
 * before its workers start. At the end the workers are first asked to stop, and their thread
 * pointers show when they are gone.
 */
#include "app/start_up.h"

#include <exception>

#include "app/app_dir.h"
#include "app/command_line.h"
#include "app/form1.h"
#include "app/form1_receive.h"
#include "app/settings.h"
#include "log/time_stamp.h"
#include "mailbox/in_flight.h"
#include "platform/file.h"
#include "platform/instance_lock.h"
#include "platform/notice.h"

namespace haldwick {
namespace {

// Everything the gateway creates is private, but a folder that was there
// before keeps the mode it had; the user hears of it once per start.
void WarnOfOpenFolder(TForm1& form, const std::string& dir) {
  if (!DirectoryOpenToOthers(dir)) return;
  form.AppendToMemo(LogTimeStamp() + " Warning: " + dir +
                    " can be read or entered by other users ( chmod 700 makes it private )");
}

void NoticeOfFailure(const ProgramStart& program, const std::exception& e) {
  ShowNotice(std::string(program.notice_prefix) + e.what());
}

}  // namespace

// An exit code means the program ends here; nullopt means the start goes on. An error goes before
// --version, and --version before --help, so a line with both prints the version alone.
std::optional<int> AnswerCommandLine(const ProgramStart& program, const CommandLine& line) {
  if (!line.error.empty()) {
    // The name is printed by its length, so it need not end in a null character.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.name.size()), program.name.data(),
                 line.error.c_str());
    program.print_usage(stderr);
    return kExitUsage;
  }
  if (line.version) {
    PrintVersion(program.name);
    return 0;
  }
  if (!line.help) return std::nullopt;
  std::string app_dir;
  try {
    app_dir = ResolveAppDir(line.home, false);
  } catch (const std::exception& e) {
    if (!program.help_without_app_dir) {
      NoticeOfFailure(program, e);
      return kExitFailure;
    }
    // For such a program a missing directory does not spoil --help: the usage still comes out,
    // with the reason below it, and the exit code is 0.
    program.print_usage(stdout);
    std::printf("\nNo application directory: %s\n", e.what());
    return 0;
  }
  program.print_usage(stdout);
  PrintAppDirInUse(app_dir);
  return 0;
}

std::optional<std::string> OpenAppDir(const ProgramStart& program, const CommandLine& line) {
  try {
    return ResolveAppDir(line.home);
  } catch (const std::exception& e) {
    NoticeOfFailure(program, e);
    return std::nullopt;
  }
}

// Three results: a lock to hold, `failed` after an exception, or neither, which the caller takes
// as another instance running on this directory.
InstanceStart TakeInstanceLock(const ProgramStart& program, const std::string& app_dir) {
  InstanceStart start;
  try {
    start.lock = InstanceLock::Acquire(app_dir);
  } catch (const std::exception& e) {
    NoticeOfFailure(program, e);
    start.failed = true;
  }
  return start;
}

std::string AlreadyRunningText(const std::string& app_dir) {
  // Ends in a semicolon because the caller adds the rest of the sentence.
  return "Haldwick is already running with the application directory " + NativePath(app_dir) +
         ";";
}

int EndSecondStart(const ProgramStart& program, const std::string& app_dir) {
  AskToComeForward(app_dir);
  if (program.tell_second_start) {
    ShowNotice(std::string(program.notice_prefix) + AlreadyRunningText(app_dir) +
               " this start ends.");
  }
  return 0;
}

void LogStartHints(TForm1& form) {
  const Settings& s = form.settings;
  // One of the two being empty is enough; a PASS that did not open at load is empty as well.
  if (s.USER.empty() || s.PASS.empty()) {
    form.AppendToMemo(LogTimeStamp() +
                      " Nobody can log in to the POP3 server until USER and PASS are set"
                      " (Preferences, tab POP3サーバー; or [Haldwick] in " +
                      JoinPath(form.appDir, kSettingsFileName) + ")");
  }
  if (s.urlList.Strings.empty()) LogEmptyUrlListHint(form);
}

void LogEmptyUrlListHint(TForm1& form) {
  form.AppendToMemo(LogTimeStamp() +
                    " Nothing will be fetched: the URL list is empty (Preferences, tab CGI;"
                    " or one URL per line in " +
                    JoinPath(form.appDir, kURLListFileName) + ")");
}

void LoadFormState(TForm1& form) {
  // The folder has to exist before its mode is checked and its contents are recovered.
  CreateDirectory(form.mailBoxDir);
  WarnOfOpenFolder(form, form.appDir);
  WarnOfOpenFolder(form, form.mailBoxDir);
  // Before anything reads the lists: what a crash cut short is completed,
  // and the files it left unlisted go.
  RecoverMailbox(form.mailBoxDir);
  form.SettingsLoad();
  form.trayState = TrayNormal;
  form.sessionActive = false;
  form.storeActive = false;
  form.BuildReceiveMenu();
  form.UpdateMessageCount();
  // Null stands for no worker, which is how WorkersEnded reads these pointers.
  form.fetchThread = nullptr;
  form.checkThread = nullptr;
}

void StartFormWorkers(TForm1& form) {
  // The hints read the settings, so LoadFormState has to come before this.
  LogStartHints(form);
  form.StartPOP3Server();
  form.StartIMAPServer();
  StartReceiveTimer(form);
}

bool FormMayClose(const TForm1& form) { return !form.sessionActive && !form.storeActive; }

void AskWorkersToEnd(TForm1& form) {
  // The timers go off first, so that no tick of theirs comes after the stops below.
  form.SetTimerEnabled(FormTimer::Timer, false);
  form.SetTimerEnabled(FormTimer::POP3STimer, false);
  form.StopReceiving();
  form.StopPOP3Server();
  form.StopIMAPServer();
}

// AskWorkersToEnd does not check that anything has ended; this does, and one remaining thread is
// enough for false.
bool WorkersEnded(const TForm1& form) {
  return form.pop3sThread == nullptr && form.imapThread == nullptr &&
         form.fetchThread == nullptr && form.checkThread == nullptr;
}

}  // namespace haldwick
