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
//   haldwickd [--home DIR] --test-url URL|N
//                             fetch once, store nothing, tell each step
//                             and its fix, and exit: 0 when the feed is
//                             good, 1 otherwise
//   haldwickd [--home DIR] --reload | --stop
//                             Windows: ask the running instance to reload
//                             or to close, and exit: 0 when it was asked,
//                             1 when none runs
//   haldwickd --help | --version
//
// SIGINT and SIGTERM (on Windows the console's control events and --stop)
// stop a fetch in progress, save the settings and end it (once no POP3
// session and no store is in progress); SIGHUP (on Windows --reload) reads
// the settings and lists again, rebuilds the receive menu and timer, and
// restarts the POP3 server. A second start on the same directory ends at
// once. Notices for the user go to standard error.
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/form1_receive.h"
#include "app/settings.h"
#include "app/start_up.h"
#include "daemon/daemon.h"
#include "daemon/usage.h"
#include "platform/console.h"
#include "platform/control_requests.h"
#include "platform/file.h"
#include "platform/main_thread.h"
#include "platform/notice.h"
#include "retrieval/mailbox_check.h"

namespace haldwick {
namespace {

constexpr std::string_view kReceiveOnce = "--receive-once";
constexpr std::string_view kCheck = "--check";
constexpr std::string_view kTestUrl = "--test-url";
constexpr std::string_view kRepair = "--repair";
// Windows only: the requests that signals carry elsewhere.
constexpr std::string_view kReload = "--reload";
constexpr std::string_view kStop = "--stop";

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

// --reload or --stop: hands the request to the instance of `app_dir`.
int SendRequest(const std::string& app_dir, bool reload) {
  if (SendControlRequest(app_dir, reload ? ControlRequest::kReload : ControlRequest::kClose)) {
    return 0;
  }
  ShowNotice(std::string(kProgram.notice_prefix) +
             "Haldwick is not running with the application directory " + NativePath(app_dir) +
             "; nothing was " + (reload ? "reloaded." : "stopped."));
  return kExitFailure;
}

// "--test-url X" or "--test-url=X": taken out of the arguments, X kept in
// `*url` (set, maybe empty, when the option is there).
std::vector<char*> TakeTestUrl(int argc, char** argv, std::optional<std::string>* url) {
  std::vector<char*> rest(argv, argv + argc);
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const std::string_view arg = rest[i];
    if (arg == kTestUrl) {
      *url = i + 1 < rest.size() ? rest[i + 1] : "";
      rest.erase(rest.begin() + static_cast<long>(i),
                 rest.begin() + static_cast<long>(std::min(i + 2, rest.size())));
      break;
    }
    if (arg.starts_with(std::string(kTestUrl) + "=")) {
      *url = std::string(arg.substr(kTestUrl.size() + 1));
      rest.erase(rest.begin() + static_cast<long>(i));
      break;
    }
  }
  return rest;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  UseUtf8Console();
  std::optional<std::string> test_url;
  std::vector<char*> args = TakeTestUrl(argc, argv, &test_url);
  argc = static_cast<int>(args.size());
  argv = args.data();
  CommandLine options =
      ControlRequestsByName()
          ? ParseCommandLine(argc, argv, {kReceiveOnce, kCheck, kRepair, kReload, kStop})
          : ParseCommandLine(argc, argv, {kReceiveOnce, kCheck, kRepair});
  if (options.error.empty() && options.Has(kRepair) && !options.Has(kCheck)) {
    options.error = "--repair needs --check";
  }
  if (options.error.empty() && options.Has(kCheck) && options.Has(kReceiveOnce)) {
    options.error = "--check and --receive-once do not go together";
  }
  if (options.error.empty() && test_url && test_url->empty()) {
    options.error = "--test-url needs a URL or a line number of the URL list";
  }
  if (options.error.empty() && test_url && !options.flags.empty()) {
    options.error = "--test-url goes alone";
  }
  const bool request = options.Has(kReload) || options.Has(kStop);
  if (options.error.empty() && request && options.flags.size() > 1) {
    options.error = "--reload and --stop go alone";
  }
  if (std::optional<int> end = AnswerCommandLine(kProgram, options)) return *end;
  const std::optional<std::string> app_dir = OpenAppDir(kProgram, options);
  if (!app_dir) return kExitFailure;
  if (request) return SendRequest(*app_dir, options.Has(kReload));
  if (test_url) {
    // Reads the settings and lists only: no lock, no file written, so it
    // runs beside a running gateway too.
    Settings settings;
    WindowPlacement window;
    SettingsLoad(*app_dir, &settings, &window);
    const bool good = TestURL(*test_url, settings, *app_dir, [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
    return good ? 0 : kExitFailure;
  }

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
