// The TLS stream over scripted transports: what a client handshake sends,
// and why it fails when the peer closes, fails, stalls or answers with
// something that is no TLS; and the trust settings of the client role.
// Handshakes with real servers and their certificates are tested end to end
// (tests/retrieval/https_fetch_test.py). The server role: the self-made
// certificate and what loading one can go wrong with, and handshakes of
// both roles of this stream over loopback. The Windows build runs them too,
// under Wine (tests/platform/tls_tool_test.py runs both builds against real
// peers as well).
#include "platform/tls.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "platform/win_text.h"
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

#include "support/scripted_connection.h"
#include "support/temp_dir.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::ScriptedConnection;
using testing::TempDir;

#ifdef _WIN32
// The system's words, which Wine and Windows word differently.
std::string NoSuchFolderReason() { return SystemReason(ERROR_PATH_NOT_FOUND); }
#else
std::string NoSuchFolderReason() { return "No such file or directory"; }
#endif

std::unique_ptr<TlsContext> SystemTrust() {
  std::string reason;
  std::unique_ptr<TlsContext> context = TlsContext::ForClient("", &reason);
  // An ASSERT_ macro works only in functions that return void, so a failure is merely recorded
  // here and callers have to check for null themselves.
  EXPECT_NE(context, nullptr) << reason;
  return context;
}

TEST(TlsTest, FailedHandshakeSaysWhy) {
  struct Case {
    const char* name;
    void (*script)(ScriptedConnection&);
    const char* reason;
  };
  // The binary answers pass their length to std::string because they contain a zero byte, where
  // the constructor without a length would stop: the alert would shrink from 7 bytes to 3. The
  // half record shows that a close in the middle of a record gives the same reason as a close
  // before any answer.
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
    // The limit of 50 ms is far below the 5 seconds of scripted silence, so the stalled row ends
    // by the stream's own timeout and its reason names that limit.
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
    // The server name extension travels unencrypted in the client hello and is defined for host
    // names, not for address literals. A plain search of the sent bytes therefore finds the name
    // but must not find 127.0.0.1. The scripted close fails the handshake only after the hello has
    // been recorded.
    EXPECT_EQ(peer.sent().find(host) != std::string::npos, sni) << host;
  }
}

TEST(TlsTest, TrustFileMustHoldCertificates) {
  TempDir dir;
  dir.Write("not-pem.txt", "just text\n");
  const std::string ca = dir.Join("ca.pem");
#ifdef _WIN32
  std::string made;
  ASSERT_TRUE(MakeSelfSignedCertificate({"Test-CA"}, 1, ca, dir.Join("ca.key"), &made)) << made;
#else
  // With -nodes the key is written unencrypted, so openssl does not stop to ask for a passphrase.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
      " -nodes -subj /CN=Test-CA -days 1 -keyout " +
      dir.Join("ca.key") + " -out " + ca + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
#endif

  std::string reason;
  // The good file comes first, to show that the refusals below are due to the files and not to the
  // setup. The same `reason` is passed on each time, so every failure has to replace the text of
  // the one before.
  EXPECT_NE(TlsContext::ForClient(ca, &reason), nullptr) << reason;
  EXPECT_EQ(TlsContext::ForClient(dir.Join("missing.pem"), &reason), nullptr);
  EXPECT_EQ(reason, "cannot read " + dir.Join("missing.pem") + ": No such file or directory");
  EXPECT_EQ(TlsContext::ForClient(dir.path(), &reason), nullptr);  // a directory
  // Only the path is looked for here, as the words for reading a directory are left open.
  EXPECT_NE(reason.find(dir.path()), std::string::npos) << reason;
  EXPECT_EQ(TlsContext::ForClient(dir.Join("not-pem.txt"), &reason), nullptr);
  // rfind with position 0 can match only at the start, so this is a prefix test. What follows the
  // bracket is not pinned down.
  EXPECT_EQ(reason.rfind("no certificate in " + dir.Join("not-pem.txt") + " (", 0), 0u) << reason;
}

// `dir` has to stay the first member: members are initialised in order of declaration, and both
// paths are built from it. The paths name no existing files until a test makes them.
struct ServerFiles {
  TempDir dir;
  std::string cert = dir.Join("POP3-cert.pem");
  std::string key = dir.Join("POP3-key.pem");
};

void MakeCertificate(const ServerFiles& files) {
  std::string reason;
  // A failed ASSERT_ leaves only this helper, not the test that called it; the failure is recorded
  // and the test runs on.
  ASSERT_TRUE(MakeSelfSignedCertificate({"localhost", "127.0.0.1", "::1", "mailhost"}, 3650,
                                        files.cert, files.key, &reason))
      << reason;
}

#ifndef _WIN32
// The output of a shell command, for what openssl says about a file.
std::string CommandOutput(const std::string& command) {
  // Collects standard output only and drops the exit status. A command that cannot be started
  // gives an empty string, which then fails the search or comparison in the test.
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(TlsServerTest, SelfMadeCertificateNamesItsHostsForTenYearsAndKeepsItsKeyPrivate) {
  ServerFiles files;
  MakeCertificate(files);
  for (const std::string& made : {files.key, files.cert}) {
    struct stat made_stat {};
    ASSERT_EQ(stat(made.c_str(), &made_stat), 0) << made;
    EXPECT_EQ(made_stat.st_mode & 0777, 0600u) << made;
  }

  const std::string text = CommandOutput("openssl x509 -noout -text -in " + files.cert);
  EXPECT_NE(text.find("Subject: CN = localhost"), std::string::npos) << text;
  EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, "
                      "DNS:mailhost"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("CA:FALSE"), std::string::npos) << text;
  // Valid now, and still in nine years and eleven months, not in eleven.
  EXPECT_NE(CommandOutput("openssl x509 -noout -checkend 312000000 -in " + files.cert)
                .find("will not expire"),
            std::string::npos);
  EXPECT_NE(CommandOutput("openssl x509 -noout -checkend 347000000 -in " + files.cert)
                .find("will expire"),
            std::string::npos);

  std::string reason;
  std::unique_ptr<TlsContext> server = TlsContext::ForServer(files.cert, files.key, &reason);
  ASSERT_NE(server, nullptr) << reason;
  // What a mail client shows: the same as openssl's own fingerprint.
  const std::string openssl_says =
      CommandOutput("openssl x509 -noout -fingerprint -sha256 -in " + files.cert);
  EXPECT_EQ(openssl_says, "sha256 Fingerprint=" + server->fingerprint() + "\n");
  EXPECT_EQ(server->fingerprint().size(), 32u * 3 - 1);
}
#endif

#ifdef _WIN32
// The access list of `path` in the system's text form (SDDL): "D:P(A;;FA;;;S-1-5-...)"
// for a protected list that allows everything to one user.
std::string AccessListOf(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  LPWSTR text = nullptr;
  std::string sddl;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    for (const wchar_t* c = text; *c != 0; ++c) sddl.push_back(static_cast<char>(*c));
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return sddl;
}

// This process's user as an SDDL SID text ("S-1-5-21-...").
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  std::string sid;
  LPWSTR text = nullptr;
  if (::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    for (const wchar_t* c = text; *c != 0; ++c) sid.push_back(static_cast<char>(*c));
    ::LocalFree(text);
  }
  ::CloseHandle(token);
  return sid;
}

// As 0600 on POSIX: the key and the certificate are the user's alone, with
// nothing taken over from the folder's list.
TEST(TlsServerTest, SelfMadeFilesAllowTheUserAlone) {
  ServerFiles files;
  MakeCertificate(files);
  const std::string sid = CurrentUserSid();
  ASSERT_FALSE(sid.empty());
  for (const std::string& made : {files.key, files.cert}) {
    const std::string list = AccessListOf(made);
    // Windows keeps the list as made: "D:P(A;;FA;;;<user>)". Wine keeps a
    // file's access as Unix mode bits and shows 0600 as the user and the
    // system account; a file open to others would show "WD" (everyone) or
    // "BU" (the users) there.
    EXPECT_TRUE(list == "D:P(A;;FA;;;" + sid + ")" ||
                list == "D:(A;;FA;;;SY)(A;;FA;;;" + sid + ")")
        << made << ": " << list;
  }
  std::string reason;
  std::unique_ptr<TlsContext> server = TlsContext::ForServer(files.cert, files.key, &reason);
  ASSERT_NE(server, nullptr) << reason;
  EXPECT_EQ(server->fingerprint().size(), 32u * 3 - 1);
}
#endif

TEST(TlsServerTest, UnusableCertificateOrKeySaysWhy) {
  ServerFiles files;
  MakeCertificate(files);
  // A second, independent pair: its key is perfectly readable, so the last row can fail only
  // because key and certificate do not belong together.
  ServerFiles other;
  MakeCertificate(other);
  files.dir.Write("text.pem", "just text\n");
  const std::string text = files.dir.Join("text.pem");
  const std::string missing = files.dir.Join("missing.pem");
  struct Case {
    std::string cert, key, reason;
  };
  const Case cases[] = {
      {missing, files.key, "cannot read " + missing + ": No such file or directory"},
      {files.cert, missing, "cannot read " + missing + ": No such file or directory"},
      {text, files.key, "no certificate in " + text + " ("},
      {files.cert, text, "no private key in " + text + " ("},
      {files.cert, other.key,
       "the key in " + other.key + " does not match the certificate in " + files.cert},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(TlsContext::ForServer(c.cert, c.key, &reason), nullptr) << c.reason;
    // Compares only as much as the row gives, so the rows that end in an open bracket leave the
    // rest of the message free.
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
  }
}

TEST(TlsServerTest, CertificateThatCannotBeWrittenLeavesNoFileBehind) {
  ServerFiles files;
  std::string reason;
  // The key's own path is writable, so a key left alone on disk after the certificate failed would
  // be found below.
  EXPECT_FALSE(MakeSelfSignedCertificate({"localhost"}, 1, files.dir.Join("no/such/cert.pem"),
                                         files.key, &reason));
  EXPECT_EQ(reason, "cannot write " + files.dir.Join("no/such/cert.pem") +
                        ": " + NoSuchFolderReason());
  // This is the file name ServerFiles gives its key; if it changes there, it has to change here
  // too, or the check passes without testing anything.
  EXPECT_FALSE(files.dir.Exists("POP3-key.pem"));
}

// Both roles of the stream over a loopback connection: the client checks the
// self-made certificate against itself as the one trusted certificate.
TEST(TlsServerTest, ClientTrustsTheSelfMadeCertificateForEachOfItsNames) {
  ServerFiles files;
  MakeCertificate(files);
  std::string reason;
  std::unique_ptr<TlsContext> client = TlsContext::ForClient(files.cert, &reason);
  ASSERT_NE(client, nullptr) << reason;
  struct Case {
    const char* name;
    TlsHandshake client;
    const char* reason;
  };
  const Case cases[] = {
      {"localhost", TlsHandshake::kDone, ""},
      {"127.0.0.1", TlsHandshake::kDone, ""},
      {"::1", TlsHandshake::kDone, ""},
      {"mailhost", TlsHandshake::kDone, ""},
      {"127.0.0.2", TlsHandshake::kCertificate, "IP address mismatch"},
      {"mail.example", TlsHandshake::kCertificate, "hostname mismatch"},
  };
  for (const Case& c : cases) {
    std::uint16_t port = 0;
    const int listener = ListenTcp("127.0.0.1", 0, 1, &port);
    ASSERT_GE(listener, 0);
    TlsHandshake served = TlsHandshake::kFailed;
    std::string received;
    std::thread server_thread([&] {
      // Made and ended on the thread that uses it.
      std::string server_reason;
      std::unique_ptr<TlsContext> server =
          TlsContext::ForServer(files.cert, files.key, &server_reason);
      TcpConnection accepted(AcceptTcp(listener));
      TlsStream tls(*server, accepted, std::chrono::seconds(10));
      served = tls.Accept();
      if (served != TlsHandshake::kDone) return;
      char buffer[64];
      const long n = tls.Receive(buffer, sizeof(buffer), std::chrono::seconds(10));
      if (n > 0) received.assign(buffer, static_cast<std::size_t>(n));
      tls.SendCloseAlert();
    });
    {
      TcpConnection connection(ConnectTcp("127.0.0.1", port));
      TlsStream tls(*client, connection, std::chrono::seconds(10));
      EXPECT_EQ(tls.Connect(c.name), c.client) << c.name << ": " << tls.reason();
      EXPECT_EQ(tls.reason(), c.reason) << c.name;
      if (c.client == TlsHandshake::kDone) {
        // What the road test shows of the session: the self-made
        // certificate names itself as its issuer and lasts ten years.
        const TlsPeerSummary peer = tls.PeerSummary();
        EXPECT_TRUE(peer.protocol == "TLSv1.2" || peer.protocol == "TLSv1.3") << peer.protocol;
        EXPECT_FALSE(peer.cipher.empty()) << c.name;
        EXPECT_NE(peer.subject.find("CN"), std::string::npos) << peer.subject;
        EXPECT_EQ(peer.issuer, peer.subject);
        EXPECT_TRUE(peer.has_expiry);
        EXPECT_GT(peer.days_left, 3600) << peer.days_left;
        EXPECT_LT(peer.days_left, 3700) << peer.days_left;
        EXPECT_TRUE(tls.SendAll("CAPA\r\n"));
      }
    }
    server_thread.join();
    CloseFd(listener);
    if (c.client == TlsHandshake::kDone) {
      EXPECT_EQ(served, TlsHandshake::kDone) << c.name;
      EXPECT_EQ(received, "CAPA\r\n") << c.name;
    } else {
      EXPECT_EQ(served, TlsHandshake::kFailed) << c.name;
    }
  }
}

TEST(TlsServerTest, ServerHandshakeWithAPeerThatSendsNoTlsSaysWhy) {
  ServerFiles files;
  MakeCertificate(files);
  std::string reason;
  std::unique_ptr<TlsContext> server = TlsContext::ForServer(files.cert, files.key, &reason);
  ASSERT_NE(server, nullptr) << reason;
  struct Case {
    const char* name;
    void (*script)(ScriptedConnection&);
    const char* reason;
  };
  const Case cases[] = {
      {"a POP3 command", [](ScriptedConnection& c) { c.AddChunk("USER alice\r\n"); },
       "wrong version number"},
      {"an HTTP request", [](ScriptedConnection& c) { c.AddChunk("GET / HTTP/1.0\r\n\r\n"); },
       "http request"},
      {"half a hello, then silence",
       [](ScriptedConnection& c) {
         c.AddChunk(std::string("\x16\x03\x01\x00\x40\x01", 6));
         c.AddSilence(std::chrono::seconds(5));
       },
       "no progress for 50 ms"},
      {"the peer closes", [](ScriptedConnection& c) { c.AddClose(); },
       "the peer closed the connection"},
  };
  for (const Case& c : cases) {
    ScriptedConnection peer;
    c.script(peer);
    TlsStream tls(*server, peer, milliseconds(50));
    EXPECT_EQ(tls.Accept(), TlsHandshake::kFailed) << c.name;
    EXPECT_EQ(tls.reason(), c.reason) << c.name;
  }
}


// A transport that passes everything on and notes the length of each send.
class CountingTransport final : public Connection {
 public:
  explicit CountingTransport(Connection& inner) : inner_(inner) {}
  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    return inner_.Receive(buffer, size, timeout);
  }
  bool SendAll(std::string_view data) override {
    // Noted before the data is passed on, so a send that fails is counted too.
    sends.push_back(data.size());
    return inner_.SendAll(data);
  }
  void SetSendTimeout(std::chrono::milliseconds timeout) override {
    inner_.SetSendTimeout(timeout);
  }
  bool SendTimedOut() const override { return inner_.SendTimedOut(); }

  std::vector<std::size_t> sends;

 private:
  // Not owned: the wrapped connection has to outlive this object.
  Connection& inner_;
};

TEST(TlsServerTest, LargeReplyReachesTheTransportInFewSendsAndArrivesWhole) {
  // Its records sent one by one, a reply of megabytes met the peer's delayed
  // acknowledgement again and again; they go out gathered instead.
  ServerFiles files;
  MakeCertificate(files);
  std::string reason;
  std::unique_ptr<TlsContext> client = TlsContext::ForClient(files.cert, &reason);
  ASSERT_NE(client, nullptr) << reason;
  std::string reply;
  for (int line = 0; reply.size() < 3 * 1024 * 1024 + 5000; ++line) {
    reply += "line " + std::to_string(line) + " of a long message\r\n";
  }
  std::uint16_t port = 0;
  const int listener = ListenTcp("127.0.0.1", 0, 1, &port);
  ASSERT_GE(listener, 0);
  bool sent = false;
  std::vector<std::size_t> reply_sends;
  std::thread server_thread([&] {
    std::string server_reason;
    std::unique_ptr<TlsContext> server =
        TlsContext::ForServer(files.cert, files.key, &server_reason);
    TcpConnection accepted(AcceptTcp(listener));
    CountingTransport transport(accepted);
    TlsStream tls(*server, transport, std::chrono::seconds(10));
    if (tls.Accept() != TlsHandshake::kDone) return;
    const std::size_t before = transport.sends.size();
    sent = tls.SendAll(reply);
    reply_sends.assign(transport.sends.begin() + static_cast<std::ptrdiff_t>(before),
                       transport.sends.end());
    tls.SendCloseAlert();
  });
  std::string received;
  {
    TcpConnection connection(ConnectTcp("127.0.0.1", port));
    TlsStream tls(*client, connection, std::chrono::seconds(10));
    ASSERT_EQ(tls.Connect("localhost"), TlsHandshake::kDone) << tls.reason();
    std::string buffer(64 * 1024, '\0');
    for (;;) {
      const long n = tls.Receive(buffer.data(), buffer.size(), std::chrono::seconds(10));
      if (n <= 0) {
        EXPECT_EQ(n, Connection::kClosed) << tls.reason();
        break;
      }
      received.append(buffer, 0, static_cast<std::size_t>(n));
    }
  }
  server_thread.join();
  CloseFd(listener);
  EXPECT_TRUE(sent);
  EXPECT_EQ(received, reply);
  // More than 190 records of 16 KiB.
  EXPECT_GE(reply_sends.size(), 1u);
  EXPECT_LE(reply_sends.size(), 4u);
}

}  // namespace
}  // namespace haldwick
