// haldwickd: the Haldwick gateway without a window. It serves the mailbox of
// its application directory over POP3, fetches mail from the URLs of
// URLLIST.DAT (at start-up and every `interval` minutes when UseTimer is
// set) and writes its activity log to standard output.
//
//   haldwickd [--home DIR]    run with DIR as the application directory
//   haldwickd [--home DIR] --receive-once
//                             fetch from every URL once, without a POP3
//                             server, and exit: 0, or 1 when a fetch failed
//   haldwickd [--home DIR] --check [--repair]
//                             report (and repair) what a crash or a hand
//                             edit left in the mailbox, and exit: 0 when
//                             sound, 1 when faults were found
//   haldwickd --help | --version
//
// SIGINT and SIGTERM stop a fetch in progress, save the settings and end it
// (once no POP3 session and no store is in progress); SIGHUP reads the
// settings and lists again, rebuilds the receive menu and timer, and
// restarts the POP3 server. A second start on the same directory ends at
// once. Notices for the user go to standard error.
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/start_up.h"
#include "daemon/daemon.h"
#include "platform/main_thread.h"
#include "platform/notice.h"
#include "retrieval/mailbox_check.h"

namespace haldwick {
namespace {

constexpr std::string_view kReceiveOnce = "--receive-once";
constexpr std::string_view kCheck = "--check";
constexpr std::string_view kRepair = "--repair";

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: haldwickd [--home DIR] [--receive-once]\n"
               "       haldwickd [--home DIR] --check [--repair]\n"
               "       haldwickd --help | --version\n"
               "\n"
               "Serves the Haldwick mailbox over POP3, fetches mail from the URLs of\n"
               "URLLIST.DAT (at start-up and every interval minutes when the timer is on)\n"
               "and writes the activity log to standard output.\n"
               "--receive-once fetches from every URL once, without a POP3 server, and\n"
               "exits: 0, or 1 when any fetch failed.\n"
               "https:// URLs are verified against the system's trust store, or against\n"
               "the PEM file that CAFile (section [Haldwick] of Haldwick.INI) names.\n"
               "--check reports, changing nothing, what a crash or a hand edit left in\n"
               "the mailbox: list entries whose file is missing, lists of different\n"
               "lengths, unlisted files, ids the ledger UIDLLEDGER.DAT lacks, and leftover\n"
               "spool, journal or working files. With --repair it also fixes them: drops\n"
               "the entries whose file is gone, moves unlisted files into\n"
               "MailBox2/lost+found/, completes or undoes an interrupted commit, and\n"
               "prints each action. Exits 0 when everything is sound, 1 when faults were\n"
               "found (and, with --repair, fixed) or another instance uses DIR, 2 on bad\n"
               "arguments.\n"
               "DIR is the application directory: it holds Haldwick.INI,\n"
               "URLLIST.DAT, HOSTLIST.DAT, ERROR_LOG.TXT and the mailbox MailBox2.\n"
               "Without --home: the program's own directory when it holds Haldwick.INI\n"
               "or MailBox2, else $XDG_DATA_HOME/haldwick (~/.local/share/haldwick).\n"
               "Haldwick.INI [Haldwick] MaxFeedMB (default 2048) is the largest response\n"
               "a fetch takes, in MiB; a larger one is refused and nothing is stored.\n"
               "POP3 over TLS, Haldwick.INI [Haldwick]: UseTLS (default 1) offers STLS on\n"
               "Port; TLSPort (default 0 = off, e.g. 1995) is a POP3S port; RequireTLS\n"
               "(default 0) makes a client not on 127.0.0.1 or ::1 use TLS before USER;\n"
               "TLSCert and TLSKey name PEM files of the server's certificate and key\n"
               "(both empty: the self-made POP3-cert.pem and POP3-key.pem in DIR, made at\n"
               "the first start). Each start logs the certificate's SHA-256 fingerprint.\n"
               "\n"
               "Signals: SIGINT, SIGTERM stop a fetch in progress, save and exit; SIGHUP\n"
               "reloads the settings and lists and restarts the POP3 server.\n"
               "\n"
               "For crash tests only: HALDWICK_CRASH_AT_FILE_STEP=N in the environment\n"
               "kills the process with SIGKILL just before the Nth file operation of its\n"
               "stores and QUIT updates.\n");
}

constexpr ProgramStart kProgram{
    .name = "haldwickd",
    .print_usage = PrintUsage,
    .notice_prefix = "haldwickd: ",
    .help_without_app_dir = false,
    .tell_second_start = true,
};

// What a start that needs the mailbox to itself says when another instance
// has it, before it ends with kExitFailure.
int RefuseBesideRunning(const std::string& app_dir, const char* nothing_done) {
  ShowNotice(std::string(kProgram.notice_prefix) + AlreadyRunningText(app_dir) + " " +
             nothing_done);
  return kExitFailure;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CommandLine options = ParseCommandLine(argc, argv, {kReceiveOnce, kCheck, kRepair});
  if (options.error.empty() && options.Has(kRepair) && !options.Has(kCheck)) {
    options.error = "--repair needs --check";
  }
  if (options.error.empty() && options.Has(kCheck) && options.Has(kReceiveOnce)) {
    options.error = "--check and --receive-once do not go together";
  }
  if (std::optional<int> end = AnswerCommandLine(kProgram, options)) return *end;
  const std::optional<std::string> app_dir = OpenAppDir(kProgram, options);
  if (!app_dir) return kExitFailure;

  BecomeMainThread();
  InstanceStart instance = TakeInstanceLock(kProgram, *app_dir);
  if (instance.failed) return kExitFailure;
  if (instance.lock == nullptr) {
    // The running instance owns the mailbox: a store from here could meet
    // one of its POP3 sessions, and it may be writing the lists right now.
    if (options.Has(kReceiveOnce)) return RefuseBesideRunning(*app_dir, "nothing was fetched.");
    if (options.Has(kCheck)) return RefuseBesideRunning(*app_dir, "nothing was checked.");
    return EndSecondStart(kProgram, *app_dir);
  }
  if (options.Has(kCheck)) {
    const MailboxCheckResult result =
        CheckMailbox(*app_dir, options.Has(kRepair),
                     [](const std::string& line) { std::printf("%s\n", line.c_str()); });
    if (result.faults == 0) {
      std::printf("Mailbox sound.\n");
      return 0;
    }
    std::printf("Faults found: %d\n", result.faults);
    if (options.Has(kRepair)) std::printf("Faults left: %d\n", result.left_faults);
    return kExitFailure;
  }

  Daemon daemon(*app_dir);
  return options.Has(kReceiveOnce) ? daemon.ReceiveOnce() : daemon.Run();
}

}  // namespace
}  // namespace haldwick

int main(int argc, char** argv) { return haldwick::Main(argc, argv); }
