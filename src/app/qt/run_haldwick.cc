#include "app/qt/run_haldwick.h"

#include <QObject>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/qt/application.h"
#include "app/qt/close_on_signal.h"
#include "app/qt/form1_window.h"
#include "app/qt/qt_main_thread.h"
#include "app/start_up.h"
#include "platform/instance_lock.h"
#include "platform/notice.h"

namespace haldwick {
namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: haldwick [--home DIR]\n"
               "       haldwick --help | --version\n"
               "\n"
               "The Haldwick mail gateway with its window. DIR is the application\n"
               "directory: it holds Haldwick.INI, URLLIST.DAT, HOSTLIST.DAT, ERROR_LOG.TXT\n"
               "and the mailbox MailBox2. Without --home: the program's own directory\n"
               "when it holds Haldwick.INI or MailBox2, else $XDG_DATA_HOME/haldwick\n"
               "(~/.local/share/haldwick). A second start on the same directory brings\n"
               "the running window forward.\n"
               "Haldwick.INI [Haldwick] MaxFeedMB (default 2048) is the largest response\n"
               "a fetch takes, in MiB; a larger one is refused and nothing is stored.\n"
               "Haldwick.INI [Haldwick] FeedExtensions (default 1) asks a CGI that offers\n"
               "them for only what is new since its cursor (kept in FEEDCURSORS.DAT) and\n"
               "for gzip; 0 sends the plain request to every URL.\n"
               "Haldwick.INI [Proxy] ProxyUser and ProxyPass (encrypted like PASS) answer a\n"
               "proxy that asks for a password (Basic authentication, to the proxy only).\n"
               "https:// URLs are verified against the system's trust store, or against\n"
               "the PEM file that CAFile (section [Haldwick] of Haldwick.INI) names.\n"
               "Haldwick.INI [Haldwick] Language (auto, ja or en; default auto) is the\n"
               "window's language; auto: Japanese for a Japanese locale, else English.\n"
               "Haldwick.INI [Haldwick] IMAPPort (default 1143; 0 = off) serves INBOX over\n"
               "IMAP with the POP3 user, hosts and TLS; IMAPSPort (default 0 = off, e.g.\n"
               "1993) is an IMAPS port, TLS from the first byte.\n"
               "\n"
               "For crash tests only: HALDWICK_CRASH_AT_FILE_STEP=N in the environment\n"
               "kills the process with SIGKILL just before the Nth file operation of its\n"
               "stores and QUIT updates.\n");
}

constexpr ProgramStart kProgram = WindowProgramStart(PrintUsage);

}  // namespace

void BringForwardOnSecondStart(InstanceLock& lock, Form1Window& window) {
  lock.ListenForComeForward([&window] { window.ComeForward(); });
}

int RunHaldwick(int argc, char** argv) {
  // Read once passing other arguments over, so that --help and --version
  // work without a display, then again once Qt has taken its own options
  // (-platform and the like) out.
  const CommandLine early = ParseCommandLine(argc, argv, {}, OtherArguments::kPassOver);
  if (early.error.empty()) {
    if (std::optional<int> end = AnswerCommandLine(kProgram, early)) return *end;
  }

  HaldwickApplication app(argc, argv);
  const CommandLine options = ParseCommandLine(argc, argv);
  if (std::optional<int> end = AnswerCommandLine(kProgram, options)) return *end;

  QtMainThread main_thread;
  const std::optional<std::string> app_dir = OpenAppDir(kProgram, options);
  if (!app_dir) return kExitFailure;
  InstanceStart instance = TakeInstanceLock(kProgram, *app_dir);
  if (instance.failed) return kExitFailure;
  if (instance.lock == nullptr) return EndSecondStart(kProgram, *app_dir);
  std::unique_ptr<InstanceLock> lock = std::move(instance.lock);

  auto window = std::make_unique<Form1Window>(*app_dir);
  try {
    BringForwardOnSecondStart(*lock, *window);
  } catch (const std::exception& e) {
    // A second start then ends without bringing this one forward.
    std::fprintf(stderr, "haldwick: %s\n", e.what());
  }
  std::unique_ptr<CloseOnSignal> close_on_signal;
  try {
    close_on_signal = std::make_unique<CloseOnSignal>(*window);
  } catch (const std::exception& e) {
    // SIGTERM and SIGINT then end the program without saving.
    std::fprintf(stderr, "haldwick: %s\n", e.what());
  }
  QObject::connect(window.get(), &Form1Window::Closed, &app, &QCoreApplication::quit);
  app.exec();

  // A signal while the workers end finds the window closing and adds nothing.
  const bool workers_ended = window->FinishClose();
  close_on_signal.reset();
  if (!workers_ended) {
    // A worker did not end in time and may still reach the window: it stays
    // for the little time the process has left.
    window.release();
  }
  window.reset();
  return 0;
}

}  // namespace haldwick
