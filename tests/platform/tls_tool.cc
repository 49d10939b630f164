// A small program around the platform TLS for tests that drive it from
// outside against real peers (tests/platform/tls_tool_test.py runs the
// Linux build's, and the Windows build's under Wine). It reads commands from its standard input,
// one a line with tab-separated fields, since starting a program under
// Wine takes seconds; after each it prints "key: value" lines and "==".
//   client HOST PORT CAFILE|- PATH   handshake with 127.0.0.1:PORT as HOST,
//                                    then GET /PATH; the response escaped
//   make CERT KEY NAME...            MakeSelfSignedCertificate
//   server CERT KEY                  TlsContext::ForServer
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp.h"
#include "platform/tls.h"

#include "support/test_sockets.h"

namespace {

using haldwick::Connection;
using haldwick::TlsContext;
using haldwick::TlsHandshake;
using haldwick::TlsStream;

const char* Outcome(TlsHandshake h) {
  switch (h) {
    case TlsHandshake::kDone: return "done";
    case TlsHandshake::kFailed: return "failed";
    case TlsHandshake::kCertificate: return "certificate";
  }
  return "?";
}

int Client(const std::string& host, int port, const std::string& ca_file,
           const std::string& path) {
  std::string reason;
  std::unique_ptr<TlsContext> context = TlsContext::ForClient(ca_file == "-" ? "" : ca_file,
                                                              &reason);
  if (context == nullptr) {
    std::printf("context: %s\n", reason.c_str());
    return 0;
  }
  const int fd = haldwick::ConnectTcp("127.0.0.1", static_cast<std::uint16_t>(port));
  if (fd < 0) {
    std::printf("connect: failed\n");
    return 1;
  }
  haldwick::TcpConnection connection(fd);
  TlsStream tls(*context, connection, std::chrono::seconds(20));
  const TlsHandshake h = tls.Connect(host);
  std::printf("handshake: %s\nreason: %s\n", Outcome(h), tls.reason().c_str());
  const haldwick::TlsPeerSummary peer = tls.PeerSummary();
  std::printf("protocol: %s\ncipher: %s\nsubject: %s\nissuer: %s\ndays: %s\n",
              peer.protocol.c_str(), peer.cipher.c_str(), peer.subject.c_str(),
              peer.issuer.c_str(), peer.has_expiry ? std::to_string(peer.days_left).c_str() : "-");
  if (h != TlsHandshake::kDone) return 0;
  if (!tls.SendAll("GET /" + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n")) {
    std::printf("send: %s\n", tls.reason().c_str());
    return 0;
  }
  std::string response;
  char buffer[4096];
  long n;
  while ((n = tls.Receive(buffer, sizeof(buffer), std::chrono::seconds(20))) > 0) {
    response.append(buffer, static_cast<std::size_t>(n));
  }
  // The close alert answered with ours, as the fetch worker does.
  if (n == Connection::kClosed) tls.SendCloseAlert();
  std::printf("end: %s\n", n == Connection::kClosed                ? "close alert"
                           : n == TlsStream::kEndedWithoutAlert ? "without alert"
                                                                 : tls.reason().c_str());
  std::string escaped;
  for (char c : response) {
    if (c == '\r') escaped += "\\r";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  std::printf("response: %s\n", escaped.c_str());
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (args.size() == 5 && args[0] == "client") {
    return Client(args[1], std::atoi(args[2].c_str()), args[3], args[4]);
  }
  if (args.size() >= 4 && args[0] == "make") {
    std::string reason;
    const std::vector<std::string> names(args.begin() + 3, args.end());
    const bool made = haldwick::MakeSelfSignedCertificate(names, 3650, args[1], args[2], &reason);
    std::printf("made: %s\n", made ? "yes" : reason.c_str());
    return 0;
  }
  if (args.size() == 3 && args[0] == "server") {
    std::string reason;
    std::unique_ptr<TlsContext> context = TlsContext::ForServer(args[1], args[2], &reason);
    std::printf("server: %s\n", context ? ("fingerprint " + context->fingerprint()).c_str()
                                        : reason.c_str());
    return 0;
  }
  std::printf("usage: client HOST PORT CAFILE|- PATH | make CERT KEY NAME... | server CERT KEY\n");
  return 2;
}

}  // namespace

int main() {
  std::string line;
  int status = 0;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> args;
    std::size_t at = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      args.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    status |= Run(args);
    std::printf("==\n");
    std::fflush(stdout);
  }
  return status;
}
