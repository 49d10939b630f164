// One POP3 session on any client bytes, over a scripted connection against
// a mailbox of three messages. The input's first byte says how the bytes
// arrive (bit 0: one receive per line, as most clients send; else pieces of
// 1 to 32 bytes, so that lines split across receives and several lines in
// one receive are met too) and what TLS the server has (bit 1: STLS is
// offered, bit 2: USER and PASS need TLS); the rest is what the client
// sends, the login being alice / secret. Besides what the sanitizers catch:
// the session fails only with its own texts (any other exception ends the
// run), every reply begins with the greeting, and a session that does not
// complete its update leaves the mailbox exactly as it was.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/error.h"
#include "pop3/pop3_session.h"
#include "support/mailbox_fixture.h"
#include "support/scripted_connection.h"

namespace {

using namespace haldwick;
using haldwick::testing::FixtureMail;
using haldwick::testing::MailboxFixture;
using haldwick::testing::ScriptedConnection;

const std::vector<FixtureMail>& Mails() {
  static const std::vector<FixtureMail> mails = {
      {"m1.eml", "uid-one", "From: a@example.org\r\nSubject: one\r\n\r\nHello.\r\n.\r\n"},
      {"m2.eml", "uid-two", "Subject: two\r\n\r\n..a stuffed line\r\n" + std::string(300, 'c') +
                                "\r\n.\r\n"},
      {"m3.eml", "uid three", "Subject: three\r\n\r\n.\r\n"}};
  return mails;
}

MailboxFixture& Box() {
  static MailboxFixture box(Mails());
  return box;
}

// Puts the mailbox back as it was before a session's update changed it.
void Restore(const std::map<std::string, std::string>& before) {
  for (const auto& [name, contents] : Box().Snapshot()) {
    if (!before.contains(name)) Box().Remove(name);
  }
  std::string names;
  std::string uidls;
  for (const FixtureMail& mail : Mails()) {
    Box().Write(mail.file_name, mail.stored);
    names += mail.file_name + "\r\n";
    uidls += mail.uidl + "\r\n";
  }
  Box().Write("FILENAMELIST.DAT", names);
  Box().Write("UIDLLIST.DAT", uidls);
}

// A server with a certificate as far as the session sees: the handshake
// "succeeds" and the dialogue goes on over the same scripted bytes.
class FakeTls final : public POP3SessionTls {
 public:
  FakeTls(bool offered, bool required, Connection& connection)
      : offered_(offered), required_(required), connection_(connection) {}
  bool CanStartTls() const override { return offered_ && !active_; }
  bool TlsActive() const override { return active_; }
  bool TlsRequired() const override { return required_ && !active_; }
  Connection& StartTls() override {
    FUZZ_CHECK(CanStartTls());
    active_ = true;
    return connection_;
  }

 private:
  const bool offered_;
  const bool required_;
  bool active_ = false;
  Connection& connection_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  ScriptedConnection connection;
  const std::size_t piece = (mode >> 3) + 1;
  while (!input.empty()) {
    std::size_t n = piece;
    if (mode & 1) {
      const std::size_t lf = input.find('\n');
      n = lf == std::string_view::npos ? input.size() : lf + 1;
    }
    n = std::min(n, input.size());
    connection.AddChunk(std::string(input.substr(0, n)));
    input.remove_prefix(n);
  }
  FakeTls tls((mode & 2) != 0, (mode & 4) != 0, connection);

  static const std::map<std::string, std::string> before = Box().Snapshot();
  POP3SessionTiming timing;
  timing.failed_login_delay = std::chrono::milliseconds(0);
  bool updated = false;
  {
    MPOP3Session session(timing, nullptr, &tls);
    try {
      session.InitializeMailbox(connection, "alice", "secret", Box().dir());
      session.Authorization();
      session.Transaction();
      session.Update();
      updated = true;
    } catch (const MError&) {
    }
  }
  FUZZ_CHECK(connection.sent().starts_with("+OK "));
  if (updated) {
    Restore(before);
  } else {
    FUZZ_CHECK(Box().Snapshot() == before);
  }
  return 0;
}
