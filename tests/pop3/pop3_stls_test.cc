// STLS in MPOP3Session, as a dialogue table. The TLS stream is stood in for
// by a second scripted peer: the session must move every send and receive
// onto it at the right moment and start the authorization state afresh.
// Real handshakes with real clients are tested end to end
// (tests/daemon/pop3_tls_test.py).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "pop3/pop3_session.h"
#include "support/mailbox_fixture.h"
#include "support/one_session_server.h"
#include "support/scripted_connection.h"

namespace haldwick::testing {
namespace {

const std::string kGreeting = "+OK Haldwick/2.0 starting.\r\n";
// On success the test itself sends this line after Update(). After a QUIT without a login the
// session has to send it, because the exception skips the test's own send.
const std::string kSignOff = "+OK Haldwick/2.0 signing off.\r\n";
// Differs from kCapa only by the STLS line, so choosing between the two in a row asserts whether
// STLS is on offer at that point.
const std::string kCapaStls =
    "+OK\r\nSTLS\r\nUSER\r\nTOP\r\nUIDL\r\nIMPLEMENTATION Haldwick/2.0\r\n.\r\n";
const std::string kCapa = "+OK\r\nUSER\r\nTOP\r\nUIDL\r\nIMPLEMENTATION Haldwick/2.0\r\n.\r\n";
const std::string kBegin = "+OK Begin TLS negotiation\r\n";
const std::string kRequired = "-ERR TLS required.\r\n";
const std::string kErr = "-ERR\r\n";
const std::string kOk = "+OK\r\n";
// STAT expects 22 octets for this message: 14 for the subject line, 2 for the blank line and 6 for
// the body line. The closing dot line (3 octets) is not counted, so changing this text means
// changing the STAT replies too.
const std::string kMessage = "Subject: one\r\n\r\nbody\r\n.\r\n";

// Plays the TLS side for the session and records what it did. The flags are set before the session
// starts; afterwards only StartTls() changes the state. The object owns the inner stream and hands
// out a reference to it, so it must outlive the session.
class FakeTls final : public POP3SessionTls {
 public:
  bool available = true;  // a certificate is loaded
  bool active = false;
  bool required = false;
  bool handshake_fails = false;
  int handshakes = 0;
  ScriptedConnection inner;  // the session inside TLS

  // Turns false once TLS is active, which is why a second STLS is refused and CAPA inside TLS no
  // longer lists it.
  bool CanStartTls() const override { return available && !active; }
  bool TlsActive() const override { return active; }
  bool TlsRequired() const override { return required; }
  Connection& StartTls() override {
    // Counted before the possible throw, so a failed handshake still counts as one attempt and
    // leaves active false.
    ++handshakes;
    if (handshake_fails) throw MError("TLS Handshake Error.");
    active = true;
    return inner;
  }
};

struct Exchange {
  std::string client;
  std::string server;
};

// Defaults describe a plain port with a certificate, TLS optional and a session that ends well; a
// row names only what differs. Designated initializers must follow the order of the fields here.
struct Row {
  std::string name = "";
  bool available = true;
  bool active = false;  // the TLS port: inside TLS from the start
  bool required = false;
  bool handshake_fails = false;
  std::vector<Exchange> plain = {};  // outside TLS, after the greeting
  std::vector<Exchange> tls = {};    // inside TLS
  std::string failure = "";          // "" for QUIT, the update and the sign-off
  int handshakes = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Built from kOk and kSignOff, so it has to stay below them: globals in one file are initialized
// in order of definition.
const std::vector<Exchange> kLoginAndQuit = {
    {"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk}, {"STAT\r\n", "+OK 1 22\r\n"},
    {"QUIT\r\n", kSignOff}};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // The second CAPA inside TLS comes after the login and expects the same list as the first.
  rows.push_back({.name = "CapaOffersStlsOutsideTlsAndNotInside",
                  .plain = {{"CAPA\r\n", kCapaStls}, {"STLS\r\n", kBegin}},
                  .tls = {{"CAPA\r\n", kCapa}, {"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk},
                          {"CAPA\r\n", kCapa}, {"QUIT\r\n", kSignOff}},
                  .handshakes = 1});
  rows.push_back({.name = "CommandWordIgnoresCase",
                  .plain = {{"stls\r\n", kBegin}},
                  .tls = kLoginAndQuit,
                  .handshakes = 1});
  rows.push_back({.name = "UserBeforeStlsIsForgotten",
                  .plain = {{"USER alice\r\n", kOk}, {"NOOP\r\n", kErr}, {"STLS\r\n", kBegin}},
                  .tls = {{"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                          {"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk},
                          {"QUIT\r\n", kSignOff}},
                  .handshakes = 1});
  // RFC 2595 allows STLS anywhere in the authorization state; the USER
  // before it counts for nothing.
  rows.push_back({.name = "StlsRightAfterUserIsAcceptedAndForgetsTheUser",
                  .plain = {{"USER alice\r\n", kOk}, {"STLS\r\n", kBegin}},
                  .tls = {{"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                          {"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk},
                          {"QUIT\r\n", kSignOff}},
                  .handshakes = 1});
  // The refused STLS between USER and PASS leaves the user name standing, so PASS succeeds.
  // Without a certificate the same sequence loses the name; see
  // WithoutACertificateStlsIsAnUnknownCommand.
  rows.push_back({.name = "StlsTwiceIsRefusedInsideTls",
                  .plain = {{"STLS\r\n", kBegin}},
                  .tls = {{"STLS\r\n", kErr}, {"USER alice\r\n", kOk}, {"STLS\r\n", kErr},
                          {"PASS secret\r\n", kOk}, {"QUIT\r\n", kSignOff}},
                  .handshakes = 1});
  // A certificate is loaded and TLS is not active, so CanStartTls() is still true here. The login
  // alone must take STLS out of CAPA and make the command fail, without ending the session.
  rows.push_back({.name = "StlsInTheTransactionStateIsRefused",
                  .plain = {{"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk},
                            {"CAPA\r\n", kCapa}, {"STLS\r\n", kErr}, {"STAT\r\n", "+OK 1 22\r\n"},
                            {"QUIT\r\n", kSignOff}}});
  // The error reply to STLS also drops the pending USER, so PASS is turned down until USER is sent
  // again.
  rows.push_back({.name = "WithoutACertificateStlsIsAnUnknownCommand",
                  .available = false,
                  .plain = {{"CAPA\r\n", kCapa}, {"USER alice\r\n", kOk}, {"STLS\r\n", kErr},
                            {"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                            {"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk},
                            {"QUIT\r\n", kSignOff}}});
  rows.push_back({.name = "RequiredTlsRefusesUserAndPassOutsideIt",
                  .required = true,
                  .plain = {{"USER alice\r\n", kRequired}, {"PASS secret\r\n", kRequired},
                            {"CAPA\r\n", kCapaStls}, {"STLS\r\n", kBegin}},
                  .tls = kLoginAndQuit,
                  .handshakes = 1});
  // QUIT is answered with the sign-off, yet Authorization() still ends by throwing, since nobody
  // logged in.
  rows.push_back({.name = "RequiredTlsWithoutACertificateAdmitsNoLogin",
                  .available = false,
                  .required = true,
                  .plain = {{"USER alice\r\n", kRequired}, {"STLS\r\n", kErr},
                            {"QUIT\r\n", kSignOff}},
                  .failure = "Auth Error."});
  // The dialogue stands in plain although TLS is active: no StartTls() call takes place, so the
  // session stays on the outer connection and handshakes stays 0.
  rows.push_back({.name = "TlsPortStartsInsideTls",
                  .active = true,
                  .required = true,
                  .plain = {{"CAPA\r\n", kCapa}, {"STLS\r\n", kErr}, {"USER alice\r\n", kOk},
                            {"PASS secret\r\n", kOk}, {"QUIT\r\n", kSignOff}}});
  // The go-ahead is sent before the handshake is tried, so it appears in the outer transcript even
  // though the session then fails.
  rows.push_back({.name = "FailedHandshakeEndsTheSession",
                  .handshake_fails = true,
                  .plain = {{"STLS\r\n", kBegin}},
                  .failure = "TLS Handshake Error.",
                  .handshakes = 1});
  // Bytes behind STLS would be read as if they had come inside TLS.
  rows.push_back({.name = "CommandsSentWithStlsEndTheSessionBeforeTheHandshake",
                  .plain = {{"STLS\r\nUSER alice\r\n", ""}},
                  .failure = "Recv Line Format Error."});
  return rows;
}

// Joins the expected replies into the byte stream one connection should have sent. For
// CapaOffersStlsOutsideTlsAndNotInside the outer stream is kGreeting + kCapaStls + kBegin. An
// exchange with an empty server text adds nothing.
std::string Transcript(const std::vector<Exchange>& exchanges, const std::string& first) {
  std::string text = first;
  for (const Exchange& e : exchanges) text += e.server;
  return text;
}

class StlsDialogueTest : public ::testing::TestWithParam<Row> {};

// Runs one row through the session's phases in order, then compares each connection's output
// separately. A reply sent on the wrong side of the handshake therefore breaks both transcripts,
// even if its text is right.
TEST_P(StlsDialogueTest, RepliesOnEachSideOfTheHandshake) {
  const Row& row = GetParam();
  MailboxFixture mailbox({{"m1.eml", "uid-one", kMessage}});
  ScriptedConnection outer;
  // One chunk per exchange keeps STLS apart from later commands. Only the row that puts two
  // commands in a single client string delivers them together.
  for (const Exchange& e : row.plain) outer.AddChunk(e.client);
  FakeTls tls;
  tls.available = row.available;
  tls.active = row.active;
  tls.required = row.required;
  tls.handshake_fails = row.handshake_fails;
  for (const Exchange& e : row.tls) tls.inner.AddChunk(e.client);

  // Stays empty when no MError is thrown, which matches the default of Row::failure.
  std::string failure;
  try {
    MPOP3Session session(TestSessionTiming(), nullptr, &tls);
    session.InitializeMailbox(outer, "alice", "secret", mailbox.dir());
    session.Authorization();
    session.Transaction();
    session.Update();
    (tls.handshakes > 0 ? static_cast<Connection&>(tls.inner) : outer).SendAll(kSignOff);
  } catch (const MError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, row.failure);
  EXPECT_EQ(outer.sent(), Transcript(row.plain, kGreeting));
  EXPECT_EQ(tls.inner.sent(), Transcript(row.tls, ""));
  EXPECT_EQ(tls.handshakes, row.handshakes);
  // No row sends DELE, so the message must survive both a normal update and a failed session.
  EXPECT_TRUE(mailbox.Exists("m1.eml"));
}

// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pop3, StlsDialogueTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// Inside TLS a client that stops taking replies is held to the same send
// limit as outside it.
TEST(Pop3StlsTest, TheStreamInsideTlsGetsTheAutologoutSendLimit) {
  MailboxFixture mailbox({{"m1.eml", "uid-one", kMessage}});
  ScriptedConnection outer({"STLS\r\n"});
  FakeTls tls;
  // The inner peer closes without sending a command, so Authorization() throws just after the
  // switch to TLS. By then the send limit must already be set on the inner stream.
  tls.inner.AddClose();
  const POP3SessionTiming timing = TestSessionTiming(std::chrono::milliseconds(1234));
  MPOP3Session session(timing, nullptr, &tls);
  session.InitializeMailbox(outer, "alice", "secret", mailbox.dir());
  EXPECT_THROW(session.Authorization(), MError);
  EXPECT_EQ(tls.inner.send_timeout(), timing.autologout);
}

}  // namespace
}  // namespace haldwick::testing
