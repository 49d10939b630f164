// A test-only IMAP server for real clients (python's imaplib, curl): serves
// one connection after another on 127.0.0.1 with an INBOX in memory, so
// that flags a client stores are there for the next one. It prints the
// port it listens on, then one line per session ("ended: " and the
// session's failure text, empty after LOGOUT). It runs until it is stopped
// by its PID, or until its standard input closes: a test that dies without
// stopping it leaves no server behind.
//
// Usage: imap_fixture_server USER PASSWORD
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "imap/imap_session.h"
#include "imap/memory_inbox.h"
#include "platform/error.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace {

using namespace haldwick;
using namespace haldwick::imap;

class QuietHost final : public ImapSessionHost {
 public:
  void LoggedIn(const std::string&) override {}
  void LoginFailed(const std::string&) override {}
  void Pause(std::chrono::milliseconds) override {}
};

// The fixture messages in their stored form: dot-stuffed, with the end line.
void FillInbox(MemoryView& view) {
  view.Add(3, kSeen, {}, false,
           "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: first\r\n"
           "Date: Sat, 2 Jan 2027 10:00:00 +0000\r\n\r\nHello Bob.\r\n..a line that began "
           "with a dot\r\n.\r\n");
  view.Add(7, 0, {}, true,
           "From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.net>\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\nun caf=C3=A9 noir\r\n"
           "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n.\r\n");
  view.Add(8, 0, {"$Work"}, false, "Subject: third\r\n\r\n.\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: imap_fixture_server USER PASSWORD\n");
    return 2;
  }
  std::uint16_t port = 0;
  int listen_fd = ListenTcp("127.0.0.1", 0, 4, &port);
  if (listen_fd < 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread([] {
    while (std::fgetc(stdin) != EOF) {
    }
    std::_Exit(0);
  }).detach();
  MemoryView view;
  FillInbox(view);
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  QuietHost host;
  ImapSessionTiming timing;
  timing.autologout = std::chrono::seconds(30);
  timing.login_time = std::chrono::seconds(30);
  for (;;) {
    int fd = AcceptTcp(listen_fd);
    if (fd < 0) return 1;
    std::string outcome;
    {
      TcpConnection connection(fd);
      ImapSession session(connection, host, view, argv[1], argv[2], timing);
      try {
        session.Run();
      } catch (const MError& e) {
        outcome = e.what();
      }
    }
    std::printf("ended: %s\n", outcome.c_str());
    std::fflush(stdout);
  }
}
