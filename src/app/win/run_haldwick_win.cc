#include "app/win/run_haldwick_win.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/win/form1_window_win.h"
#include "app/start_up.h"
#include "app/win/win_main_thread.h"
#include "platform/instance_lock.h"
#include "platform/notice.h"

namespace haldwick {
namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: haldwick.exe [--home DIR]\n"
               "       haldwick.exe --help | --version\n"
               "\n"
               "The Haldwick mail gateway with its window. DIR is the application\n"
               "folder: it holds Haldwick.INI, URLLIST.DAT, HOSTLIST.DAT, ERROR_LOG.TXT\n"
               "and the mailbox MailBox2. Without --home: the folder of haldwick.exe.\n"
               "A second start on the same folder brings the running window forward.\n"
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
               "window's language; auto: Japanese for a Japanese UI language, else English.\n"
               "Haldwick.INI [Haldwick] IMAPPort (default 1143; 0 = off) serves INBOX over\n"
               "IMAP with the POP3 user, hosts and TLS; IMAPSPort (default 0 = off, e.g.\n"
               "1993) is an IMAPS port, TLS from the first byte.\n");
  std::fflush(to);
}

// A window program has no console of its own: --help and --version write
// to the one it was started from, if any (a redirected output stays).
void UseParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* ignored = nullptr;
  freopen_s(&ignored, "CONOUT$", "w", stdout);
  freopen_s(&ignored, "CONOUT$", "w", stderr);
}

constexpr ProgramStart kProgram = WindowProgramStart(PrintUsage);

}  // namespace

int RunHaldwickIn(const std::string& app_dir, const std::function<void(Form1Window&)>& started) {
  InstanceStart instance = TakeInstanceLock(kProgram, app_dir);
  if (instance.failed) return kExitFailure;
  // Another instance owns this folder: it comes forward, this one ends.
  if (instance.lock == nullptr) return EndSecondStart(kProgram, app_dir);
  std::unique_ptr<InstanceLock> lock = std::move(instance.lock);

  std::unique_ptr<Form1Window> window;
  try {
    window = std::make_unique<Form1Window>(app_dir);
  } catch (const std::exception& e) {
    ShowNotice(e.what());
    return kExitFailure;
  }
  try {
    Form1Window* shown = window.get();
    lock->ListenForComeForward([shown] { shown->ComeForward(); });
  } catch (const std::exception& e) {
    // A second start then ends without bringing this one forward.
    std::fprintf(stderr, "haldwick: %s\n", e.what());
  }
  if (started) started(*window);
  window->RunMessageLoop();

  if (!window->FinishClose()) {
    // A worker did not end in time and may still reach the window: it stays
    // for the little time the process has left.
    window.release();
  }
  window.reset();
  return 0;
}

int RunHaldwick(int argc, const char* const* argv) {
  const CommandLine options = ParseCommandLine(argc, argv);
  if (!options.error.empty() || options.help || options.version) UseParentConsole();
  if (std::optional<int> end = AnswerCommandLine(kProgram, options)) {
    std::fflush(stdout);
    std::fflush(stderr);
    return *end;
  }

  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  WinMainThread main_thread;
  const std::optional<std::string> app_dir = OpenAppDir(kProgram, options);
  if (!app_dir) return kExitFailure;
  return RunHaldwickIn(*app_dir);
}

}  // namespace haldwick
