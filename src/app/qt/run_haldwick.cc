#include "app/qt/run_haldwick.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "app/app_dir.h"
#include "app/application_title.h"
#include "app/qt/application.h"
#include "app/qt/form1_window.h"
#include "app/qt/qt_main_thread.h"
#include "platform/instance_lock.h"
#include "platform/notice.h"

namespace haldwick {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::optional<std::string> home;
  bool help = false;
  bool version = false;
  std::string error;  // not empty: the command line was wrong
};

// With `strict`, an argument that is not ours is an error; call it so once
// Qt has taken its own options (-platform and the like) out. Without, such
// arguments are passed over, so --help and --version work without a
// display.
Options ParseOptions(int argc, char** argv, bool strict) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--home" || arg.starts_with("--home=")) {
      std::string_view dir;
      if (arg == "--home") {
        if (i + 1 < argc) dir = argv[++i];
      } else {
        dir = arg.substr(7);
      }
      if (dir.empty()) {
        options.error = "--home needs a directory";
        return options;
      }
      options.home = std::string(dir);
    } else if (strict) {
      options.error = "unknown argument: " + std::string(arg);
      return options;
    }
  }
  return options;
}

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
               "the running window forward.\n");
}

}  // namespace

void BringForwardOnSecondStart(InstanceLock& lock, Form1Window& window) {
  lock.ListenForComeForward([&window] { window.RestoreFromTray(); });
}

int RunHaldwick(int argc, char** argv) {
  const Options early = ParseOptions(argc, argv, /*strict=*/false);
  if (early.error.empty() && early.version) {
    std::printf("haldwick (%s)\n", kApplicationTitle);
    return 0;
  }
  if (early.error.empty() && early.help) {
    PrintUsage(stdout);
    try {
      std::printf("\nApplication directory in use: %s\n", ResolveAppDir(early.home).c_str());
    } catch (const std::exception& e) {
      std::printf("\nNo application directory: %s\n", e.what());
    }
    return 0;
  }

  HaldwickApplication app(argc, argv);
  const Options options = ParseOptions(argc, argv, /*strict=*/true);
  if (!options.error.empty()) {
    std::fprintf(stderr, "haldwick: %s\n", options.error.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }

  QtMainThread main_thread;
  std::string app_dir;
  try {
    app_dir = ResolveAppDir(options.home);
  } catch (const std::exception& e) {
    ShowNotice(e.what());
    return kExitFailure;
  }

  std::unique_ptr<InstanceLock> lock;
  try {
    lock = InstanceLock::Acquire(app_dir);
  } catch (const std::exception& e) {
    ShowNotice(e.what());
    return kExitFailure;
  }
  if (lock == nullptr) {
    // Another instance owns this directory: it comes forward, this one ends.
    AskToComeForward(app_dir);
    return 0;
  }

  auto window = std::make_unique<Form1Window>(app_dir);
  try {
    BringForwardOnSecondStart(*lock, *window);
  } catch (const std::exception& e) {
    // A second start then ends without bringing this one forward.
    std::fprintf(stderr, "haldwick: %s\n", e.what());
  }
  QObject::connect(window.get(), &Form1Window::Closed, &app, &QCoreApplication::quit);
  app.exec();

  if (!window->FinishClose()) {
    // A worker did not end in time and may still reach the window: it stays
    // for the little time the process has left.
    window.release();
  }
  window.reset();
  return 0;
}

}  // namespace haldwick
