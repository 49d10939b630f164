// A test-only run of the real IMAP server thread over an INBOX in memory,
// for tests/imap/imap_server_test.py's clients (python's imaplib and ssl,
// curl, raw sockets). It prints "ready", then every line the server logs
// as "log: " and the line. A line "store" on standard input stores a new
// message; the end of standard input stops the server, and the program
// ends once the server has made its last call ("waiting"). The application
// directory holds the self-made certificate.
//
// Usage: imap_server_fixture APPDIR USER PASSWORD IMAPPORT IMAPSPORT
//        REQUIRETLS(0|1) LOGINSECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imap/imap_server_thread.h"
#include "imap/shared_inbox.h"
#include "platform/main_thread.h"

namespace {

using namespace haldwick;
using namespace haldwick::imap;

class PrintingHost final : public ImapServerHost {
 public:
  ImapServerSettings settings;
  bool waiting = false;

  void AppendToMemo(std::string_view text) override {
    std::printf("log: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
  }
  ImapServerSettings CopyImapServerSettings() const override { return settings; }
  void ShowImapWaiting() override {
    waiting = true;
    std::printf("waiting\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: imap_server_fixture APPDIR USER PASSWORD IMAPPORT IMAPSPORT "
                 "REQUIRETLS LOGINSECONDS\n");
    return 2;
  }
  BecomeMainThread();
  PrintingHost host;
  host.settings.USER = argv[2];
  host.settings.PASS = argv[3];
  host.settings.IMAPPort = std::atoi(argv[4]);
  host.settings.IMAPSPort = std::atoi(argv[5]);
  host.settings.RequireTLS = std::string(argv[6]) == "1";
  SharedInbox shared;
  shared.inbox.Add(3, kSeen, {}, false,
                   "From: Alice <alice@example.org>\r\nSubject: first\r\n\r\nHello Bob.\r\n.\r\n");
  shared.inbox.Add(7, 0, {}, false, "Subject: second\r\n\r\nSecond.\r\n.\r\n");
  ImapServerTiming timing;
  timing.session.login_time = std::chrono::seconds(std::atoi(argv[7]));
  timing.session.failed_login_delay = std::chrono::milliseconds(200);
  ImapServerThread* server = WorkerThread::Start<ImapServerThread>(host, shared, argv[1], timing);
  std::printf("ready\n");
  std::fflush(stdout);

  std::mutex mutex;
  bool input_ended = false;
  std::vector<std::string> commands;
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(line);
      PostToMainThread([] {});
    }
    std::lock_guard<std::mutex> lock(mutex);
    input_ended = true;
    PostToMainThread([] {});
  }).detach();

  bool stopping = false;
  while (!host.waiting) {
    WaitForMainThreadTask(std::chrono::seconds(1));
    RunPendingMainThreadTasks();
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& command : commands) {
      if (command == "store") shared.Store("Subject: stored\r\n\r\nJust stored.\r\n.\r\n");
    }
    commands.clear();
    if (input_ended && !stopping) {
      stopping = true;
      server->StopServer();
    }
  }
  std::_Exit(0);  // the reader of standard input may still block
}
