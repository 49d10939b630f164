// The TLS stream over scripted transports: what a client handshake sends,
// and why it fails when the peer closes, fails, stalls or answers with
// something that is no TLS; and the trust settings of the client role.
// Handshakes with real servers and their certificates are tested end to end
// (tests/retrieval/https_fetch_test.py).
#include "platform/tls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/scripted_connection.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::ScriptedConnection;
using testing::TempDir;

std::unique_ptr<TlsContext> SystemTrust() {
  std::string reason;
  std::unique_ptr<TlsContext> context = TlsContext::ForClient("", &reason);
  EXPECT_NE(context, nullptr) << reason;
  return context;
}

TEST(TlsTest, FailedHandshakeSaysWhy) {
  struct Case {
    const char* name;
    void (*script)(ScriptedConnection&);
    const char* reason;
  };
  const Case cases[] = {
      {"peer closes", [](ScriptedConnection& c) { c.AddClose(); },
       "the peer closed the connection"},
      {"transport fails", [](ScriptedConnection& c) { c.AddFailure(); },
       "the connection failed, or was stopped"},
      {"peer stalls", [](ScriptedConnection& c) { c.AddSilence(std::chrono::seconds(5)); },
       "no progress for 50 ms"},
      {"plain HTTP answer",
       [](ScriptedConnection& c) { c.AddChunk("HTTP/1.0 400 Bad Request\r\n\r\n"); },
       "wrong version number"},
      {"alert: protocol version",
       [](ScriptedConnection& c) { c.AddChunk(std::string("\x15\x03\x01\x00\x02\x02\x46", 7)); },
       "tlsv1 alert protocol version"},
      {"half a record, then close",
       [](ScriptedConnection& c) {
         c.AddChunk(std::string("\x16\x03\x03\x00\x40\x02", 6));
         c.AddClose();
       },
       "the peer closed the connection"},
  };
  std::unique_ptr<TlsContext> context = SystemTrust();
  ASSERT_NE(context, nullptr);
  for (const Case& c : cases) {
    ScriptedConnection peer;
    c.script(peer);
    TlsStream tls(*context, peer, milliseconds(50));
    EXPECT_EQ(tls.Connect("mail.example"), TlsHandshake::kFailed) << c.name;
    EXPECT_EQ(tls.reason(), c.reason) << c.name;
    // The client hello went out first: a handshake record.
    ASSERT_GE(peer.sent().size(), 3u) << c.name;
    EXPECT_EQ(peer.sent().substr(0, 2), std::string("\x16\x03", 2)) << c.name;
  }
}

TEST(TlsTest, ServerNameGoesOutForANameOnly) {
  std::unique_ptr<TlsContext> context = SystemTrust();
  ASSERT_NE(context, nullptr);
  for (const char* host : {"mail.example", "127.0.0.1"}) {
    ScriptedConnection peer;
    peer.AddClose();
    TlsStream tls(*context, peer, milliseconds(50));
    EXPECT_EQ(tls.Connect(host), TlsHandshake::kFailed);
    const bool sni = std::string(host) == "mail.example";
    EXPECT_EQ(peer.sent().find(host) != std::string::npos, sni) << host;
  }
}

TEST(TlsTest, TrustFileMustHoldCertificates) {
  TempDir dir;
  dir.Write("not-pem.txt", "just text\n");
  const std::string ca = dir.Join("ca.pem");
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
      " -nodes -subj /CN=Test-CA -days 1 -keyout " +
      dir.Join("ca.key") + " -out " + ca + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::string reason;
  EXPECT_NE(TlsContext::ForClient(ca, &reason), nullptr) << reason;
  EXPECT_EQ(TlsContext::ForClient(dir.Join("missing.pem"), &reason), nullptr);
  EXPECT_EQ(reason, "cannot read " + dir.Join("missing.pem") + ": No such file or directory");
  EXPECT_EQ(TlsContext::ForClient(dir.path(), &reason), nullptr);  // a directory
  EXPECT_NE(reason.find(dir.path()), std::string::npos) << reason;
  EXPECT_EQ(TlsContext::ForClient(dir.Join("not-pem.txt"), &reason), nullptr);
  EXPECT_EQ(reason.rfind("no certificate in " + dir.Join("not-pem.txt") + " (", 0), 0u) << reason;
}

}  // namespace
}  // namespace haldwick
