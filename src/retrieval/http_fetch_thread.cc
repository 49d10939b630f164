#include "retrieval/http_fetch_thread.h"

#include <cstring>
#include <exception>
#include <utility>

#include "log/error_log.h"
#include "log/time_stamp.h"
#include "platform/error.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/listen_socket.h"
#include "platform/resolver.h"
#include "platform/secure_memory.h"
#include "retrieval/feed_body.h"
#include "retrieval/feed_cursors.h"
#include "retrieval/feed_format.h"
#include "retrieval/feed_reader.h"
#include "retrieval/http_request.h"
#include "retrieval/limits.h"
#include "retrieval/proxy_tunnel.h"
#include "retrieval/response_header.h"
#include "retrieval/store_mail.h"
#include "retrieval/url_rules.h"

namespace haldwick {
namespace {

void Wipe(std::string& secret) {
  WipeBytes(secret.data(), secret.size());
  secret.clear();
}

// Runs a main-thread step of the end; one that fails must not keep the
// next from running.
template <typename Step>
void RunEndStep(Step&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

THTTPThread::THTTPThread(FetchHost& host, Mailbox& mailbox, std::string url,
                         const std::string& app_dir, const std::string& mail_box_dir,
                         FetchTiming timing)
    : Url(std::move(url)),
      MailBoxDir(mail_box_dir),
      AppDir(app_dir),
      host_(host),
      mailbox_(mailbox),
      log_(kHTTPLogLabel, ErrorLogPath(app_dir), &host),
      timing_(timing) {
  StartSocketUse();  // always succeeds here; a failure would show at OpenSocket
  ShowFetchStart();
}

THTTPThread::~THTTPThread() {
  Wipe(Code);
  Wipe(ProxyPass);
  Wipe(Request);
  EndSocketUse();
}

void THTTPThread::Abort() {
  Terminate();
  mailbox_.WakeWaiters();  // a store that waits for a session gives up
  Socket.Shutdown();
}

void THTTPThread::ShowFetchStart() {
  host_.FetchStarted();
  AddLog(LogTimeStamp() + " Receiving data from " + Url + " ...");
}

void THTTPThread::CopySettings() {
  Synchronize([this] {
    FetchSettings settings = host_.CopyFetchSettings();
    UseProxy = settings.UseProxy;
    ProxyHost = std::move(settings.Proxy);
    ProxyPort = settings.proxyport;
    Code = settings.Code;
    ProxyUser = settings.ProxyUser;
    ProxyPass = settings.ProxyPass;
    MaxFeedMB = settings.MaxFeedMB;
    CAFile = settings.CAFile;
    FeedExtensions = settings.FeedExtensions;
    Wipe(settings.Code);
    Wipe(settings.ProxyPass);
  });
}

void THTTPThread::Execute() {
  deadline_ = std::chrono::steady_clock::now() + timing_.overall_limit;
  CopySettings();
  using Step = int (THTTPThread::*)();
  static constexpr Step kFetchSteps[] = {
      &THTTPThread::SetTarget,       &THTTPThread::PrepareTls,      &THTTPThread::ResolveServer,
      &THTTPThread::OpenSocket,      &THTTPThread::ConnectServer,   &THTTPThread::OpenTunnel,
      &THTTPThread::StartTls,        &THTTPThread::BuildRequest,    &THTTPThread::SendRequest,
      &THTTPThread::ReceiveResponse, &THTTPThread::CloseConnection,
  };
  for (Step step : kFetchSteps) {
    if ((this->*step)() != 0) {
      CloseConnection();
      return;
    }
  }
  StoreWhenNoSession();
}

int THTTPThread::SetTarget() {
  Stored = false;
  Response.Remove();
  FetchTargetResult result = ParseFetchTarget(Url, UseProxy, ProxyHost, ProxyPort);
  if (!result.reason.empty()) AddLog(LogTimeStamp() + " " + result.reason);
  for (const char* fault : result.faults) AddErrorLog(fault);
  if (!result.ok) return 1;
  Resource = std::move(result.target.Resource);
  HostPort = std::move(result.target.HostPort);
  ConnectHost = std::move(result.target.ConnectHost);
  ConnectPort = result.target.ConnectPort;
  UseTls = result.target.Tls;
  PeerHost = std::move(result.target.PeerHost);
  PeerPort = result.target.PeerPort;
  return 0;
}

std::string THTTPThread::PeerName() const { return JoinHostPort(PeerHost, PeerPort); }

void THTTPThread::AddReason(const std::string& what, const std::string& reason) {
  AddLog(LogTimeStamp() + " " + what + " ( " + reason + " )");
}

Connection& THTTPThread::Stream() {
  if (tls_ != nullptr) return *tls_;
  return Socket;
}

int THTTPThread::PrepareTls() {
  if (!UseTls) return 0;
  std::string reason;
  tls_context_ = TlsContext::ForClient(CAFile, &reason);
  if (tls_context_ == nullptr) {
    AddReason("Cannot check the certificate of " + PeerName(), reason);
    AddErrorLog("Certificate Error.");
    return 1;
  }
  return 0;
}

int THTTPThread::OpenTunnel() {
  if (!UseTls || !UseProxy) return 0;
  std::string authorization = ProxyAuthorization(ProxyUser, ProxyPass);
  std::string connect = BuildConnectRequest(PeerHost, PeerPort, authorization);
  const bool sent = Socket.Send(connect);
  Wipe(connect);
  Wipe(authorization);
  if (!sent) {
    AddErrorLog("Send Error.");
    return 1;
  }
  // One byte at a time: nothing of the TLS stream that follows the reply
  // may be taken here.
  std::string reply;
  while (!reply.ends_with("\r\n\r\n")) {
    char c;
    const long n = Socket.Receive(&c, 1);
    if (n == StreamSocket::kFailed) {
      AddErrorLog("Recv Error.");
      return 1;
    }
    if (n == StreamSocket::kClosed || reply.size() >= kMaxProxyReplyBytes) {
      const std::string status(StatusLine(reply));
      AddReason(
          "Proxy " + JoinHostPort(ConnectHost, ConnectPort) + " gave no tunnel to " + PeerName(),
          n == StreamSocket::kClosed ? (status.empty() ? "it closed the connection" : status)
                                     : "its reply has no end");
      AddErrorLog("Proxy Connect Error.");
      return 1;
    }
    reply += c;
  }
  // Every reply here is the proxy's: a 401 (tinyproxy's answer to a wrong
  // password) is its refusal too.
  if (ProxyWantsAuthentication(reply) || (reply.size() >= 12 && reply.substr(9, 3) == "401")) {
    AddLog(LogTimeStamp() + " " +
           ProxyAuthReason(JoinHostPort(ConnectHost, ConnectPort), !ProxyUser.empty()));
    AddErrorLog("Proxy Connect Error.");
    return 1;
  }
  if (!ProxyTunnelOpened(reply)) {
    AddReason(
        "Proxy " + JoinHostPort(ConnectHost, ConnectPort) + " refused the tunnel to " + PeerName(),
        std::string(StatusLine(reply)));
    AddErrorLog("Proxy Connect Error.");
    return 1;
  }
  return 0;
}

int THTTPThread::StartTls() {
  if (!UseTls) return 0;
  tls_ = std::make_unique<TlsStream>(*tls_context_, Socket, timing_.stall_limit);
  switch (tls_->Connect(PeerHost)) {
    case TlsHandshake::kDone:
      return 0;
    case TlsHandshake::kCertificate:
      AddReason("Certificate of " + PeerName() + " not accepted",
                tls_->reason() + UntrustedIssuerHint(tls_->reason()));
      AddErrorLog("Certificate Error.");
      return 1;
    case TlsHandshake::kFailed:
      break;
  }
  AddReason("TLS handshake with " + PeerName() + " failed", tls_->reason());
  AddErrorLog("TLS Handshake Error.");
  return 1;
}

int THTTPThread::ResolveServer() {
  // SetTargetPort keeps a URL's port within 1 to 65535, so the 16-bit field
  // holds it whole; a proxy port outside it is refused before any connect.
  if (!ResolveAddresses(ConnectHost, static_cast<std::uint16_t>(ConnectPort), &ServerAddress)) {
    if (UseProxy) {
      AddLog(LogTimeStamp() + " Proxy " + ConnectHost + ": " + LastSystemFailure().text +
             "; check Proxy in Haldwick.INI or in Preferences");
    } else {
      AddLog(LogTimeStamp() + " " + ConnectHost + ": " + LastSystemFailure().text);
    }
    AddErrorLog("Host Resolve Error.");
    return 1;
  }
  return 0;
}

int THTTPThread::OpenSocket() {
  if (!Socket.Open(ServerAddress.front().ipv6, timing_.stall_limit)) {
    AddErrorLog("Socket Error.");
    return 1;
  }
  Socket.SetDeadline(deadline_);
  return 0;
}

int THTTPThread::ConnectServer() {
  // Only a proxy port can be out of range here (a URL's port is checked when
  // it is read). Cut to 16 bits, it would send the request, code included, to
  // another service of the proxy's host.
  if (!IsTcpPort(ConnectPort)) {
    AddLog(LogTimeStamp() + " Proxy port " + std::to_string(ConnectPort) +
           ": not a TCP port (1 to 65535); set proxyport in Haldwick.INI or in Preferences");
    AddErrorLog("Connect Error.");
    return 1;
  }
  if (!Socket.Connect(ServerAddress)) {
    // An abort ends the connect too; that is no fault of the server's.
    if (!Terminated()) {
      const std::string failure = LastSystemFailure().text;
      if (UseProxy) {
        AddLog(LogTimeStamp() + " Proxy " + JoinHostPort(ConnectHost, ConnectPort) + ": " +
               failure + "; check Proxy and proxyport in Haldwick.INI or in Preferences");
      } else {
        AddLog(LogTimeStamp() + " " + JoinHostPort(ConnectHost, ConnectPort) + ": " + failure);
      }
    }
    AddErrorLog("Connect Error.");
    return 1;
  }
  return 0;
}

int THTTPThread::BuildRequest() {
  // Only what this URL's last stored answer offered is asked for: a CGI
  // that offers nothing gets the plain request.
  if (FeedExtensions) asked_ = LoadFeedOffer(AppDir, Url);
  // The proxy's password goes only to the proxy: in the GET it reads, never
  // inside a tunnel.
  std::string authorization = UseProxy && !UseTls ? ProxyAuthorization(ProxyUser, ProxyPass) : "";
  Request = haldwick::BuildRequest(Resource, HostPort, Code, asked_.cursor ? asked_.token : "",
                                   asked_.gzip, authorization);
  Wipe(authorization);
  return 0;
}

int THTTPThread::SendRequest() {
  if (!Stream().SendAll(Request)) {
    if (tls_ != nullptr) AddReason("Sending to " + PeerName() + " failed", tls_->reason());
    AddErrorLog("Send Error.");
    return 1;
  }
  return 0;
}

int THTTPThread::ReceiveResponse() {
  if (!Response.Create(JoinPath(AppDir, kResponseSpoolName))) {
    AddErrorLog("Spool File Create Error.");
    return 1;
  }
  const std::uint64_t max_bytes = static_cast<std::uint64_t>(MaxFeedMB) << 20;
  ResponseHeader header;
  bool ended_without_alert = false;
  FeedBodyReceive body(
      [&](char* buffer, std::size_t size) -> long {
        const long n = tls_ != nullptr ? tls_->Receive(buffer, size, timing_.stall_limit)
                                       : Socket.Receive(buffer, size);
        if (n > 0) header.Observe(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (n != TlsStream::kEndedWithoutAlert) return n;
        // A connection cut without the close alert may have cut the feed
        // short: only a body of exactly the announced length proves it whole.
        ended_without_alert = true;
        return header.BodyMatchesContentLength() ? 0 : -1;
      },
      asked_.gzip);
  // The limit counts the inflated bytes, as they are spooled.
  const ReceiveEnd end =
      ReceiveToSpool([&](char* buffer, std::size_t size) { return body(buffer, size); },
                     max_bytes, Response);
  if (end != ReceiveEnd::kClosed) {
    Response.Remove();
    switch (end) {
      case ReceiveEnd::kTooLarge:
        AddErrorLog("Response Too Large Error.");
        break;
      case ReceiveEnd::kWriteFailed:
        AddLog(LogTimeStamp() + " " + kResponseSpoolName + ": " + LastSystemFailure().text);
        AddErrorLog("Spool File Write Error.");
        break;
      default:
        if (!body.reason().empty()) {
          AddReason("The compressed feed from " + JoinHostPort(ConnectHost, ConnectPort) +
                        " cannot be read",
                    body.reason() + "; nothing is stored, and the next fetch asks for it again");
        } else if (tls_ != nullptr) {
          AddReason("Receiving from " + PeerName() + " failed",
                    tls_->reason() +
                        (ended_without_alert ? ", and the body is not the Content-Length" : ""));
        }
        AddErrorLog("Recv Error.");
        break;
    }
    return 1;
  }
  // The status check and a refused response's log need the first bytes only.
  std::string head;
  if (!Response.ReadHead(kLoggedResponseBytes, &head)) {
    Response.Remove();
    AddErrorLog("Spool File Read Error.");
    return 1;
  }
  try {
    CheckResponseStatus(head);
  } catch (const MError& e) {
    if (!head.empty()) AddLog(head);
    if (Response.size() > head.size()) {
      AddLog(LogTimeStamp() + " Response Cut: " + std::to_string(Response.size() - head.size()) +
             " Bytes Not Logged.");
    }
    // One line says why, just before the error line: the https:// URL to
    // use when that is the answer, else the status and what to check.
    const std::string https = HttpsRedirectOf(Url, header.Header());
    const bool by_proxy = UseProxy && !UseTls;
    std::string reason =
        by_proxy && ProxyWantsAuthentication(head)
            ? ProxyAuthReason(JoinHostPort(ConnectHost, ConnectPort), !ProxyUser.empty())
        : by_proxy && !ProxyUser.empty() && head.substr(9, 3) == "401"
            ? ProxyOrCodeReason(JoinHostPort(ConnectHost, ConnectPort), Url)
        : https.empty() ? StatusReason(head, Url)
                        : "The server redirects this URL to " + https +
                              ": put that https:// URL into the URL list";
    if (reason.empty() && SpeaksTls(head)) {
      reason = "The server " + JoinHostPort(ConnectHost, ConnectPort) +
               " speaks TLS on this port: use " + std::string(kHttpsScheme) +
               Url.substr(kHttpScheme.size());
    }
    Response.Remove();
    if (!reason.empty()) AddLog(LogTimeStamp() + " " + reason);
    AddErrorLog(e.what());
    return 1;
  }
  if (FeedExtensions) offered_ = FeedOfferOf(header.Header());
  return 0;
}

std::string THTTPThread::UntrustedIssuerHint(const std::string& reason) const {
  if (reason != "unable to get local issuer certificate") return "";
  if (!CAFile.empty()) return ": its issuer is not among the certificates of CAFile " + CAFile;
  return ": no CA of the system's store issued it; for a CA of your own, name its PEM file "
         "in CAFile ([Haldwick] of Haldwick.INI)";
}

bool THTTPThread::SpeaksTls(const std::string& head) {
  // Through a proxy the answer is the proxy's; an https:// URL speaks TLS.
  if (UseTls || UseProxy || Terminated()) return false;
  // A TLS record (an alert, most likely) where the status line should be.
  if (head.size() >= 3) {
    const unsigned char type = static_cast<unsigned char>(head[0]);
    return (type == 0x15 || type == 0x16) && head[1] == '\x03' &&
           static_cast<unsigned char>(head[2]) <= 0x04;
  }
  if (!head.empty()) return false;
  // Nothing at all, as a TLS server answers a request in the clear: a
  // handshake on a second connection tells. Its certificate counts for
  // nothing here; only that the server answers in TLS.
  std::string why;
  const std::unique_ptr<TlsContext> context = TlsContext::ForClient(CAFile, &why);
  if (context == nullptr) return false;
  Socket.Close();
  if (!Socket.Open(ServerAddress.front().ipv6, timing_.stall_limit)) return false;
  Socket.SetDeadline(deadline_);
  if (Terminated() || !Socket.Connect(ServerAddress)) return false;
  TlsStream probe(*context, Socket, timing_.stall_limit);
  const TlsHandshake result = probe.Connect(ConnectHost);
  return result == TlsHandshake::kDone || result == TlsHandshake::kCertificate;
}

int THTTPThread::CloseConnection() {
  // A closing TLS session says so, unless the fetch was stopped; after a
  // failed handshake nothing is sent.
  if (tls_ != nullptr && !Terminated()) tls_->SendCloseAlert();
  // The context last: it gives back what OpenSSL keeps for this thread.
  tls_.reset();
  tls_context_.reset();
  Socket.Close();
  return 0;
}

void THTTPThread::StoreWhenNoSession() {
  // A stop while a session still runs drops what was fetched: storing now
  // would overlap the session, and the CGI serves the mail again.
  FeedReader feed(Response.Reader());
  // A feed fault may have left records unread: the cursor moves only past a
  // feed stored whole.
  const auto faults = log_.ErrorCount();
  const StoreMailResult result =
      StoreMail(feed, MailBoxDir, AppDir, log_, mailbox_, host_, std::chrono::system_clock::now(),
                ProcessCrashPoint(), [this] { return Terminated(); });
  Stored = result.ran;
  if (result.ran && result.completed && log_.ErrorCount() == faults) CommitFeedOffer();
  Response.Remove();
}

void THTTPThread::CommitFeedOffer() {
  if (!FeedExtensions) return;
  if (!SaveFeedOffer(AppDir, Url, offered_)) {
    // The old cursor stands: the next fetch is served again from there.
    AddLog(LogTimeStamp() + " " + kFeedCursorsName + ": " + LastSystemFailure().text);
    AddErrorLog("Cursor File Write Error.");
  }
}

void THTTPThread::RestoreTray() {
  Synchronize([this] { host_.RestoreTrayState(); });
}

void THTTPThread::ShowFetchEnd() {
  Synchronize([this] { host_.FetchEnded(this, log_.ErrorCount() > 0); });
}

void THTTPThread::Finish() {
  if (FatalException() != nullptr) {
    // Something other than a fault text ended the body (memory ran out for
    // the response, say): it is logged, and the end below runs as usual.
    RunEndStep([this] {
      CloseConnection();
      Response.Remove();
      try {
        std::rethrow_exception(FatalException());
      } catch (const std::exception& e) {
        AddErrorLog(e.what());
      }
    });
  }
  if (!Stored) RunEndStep([this] { RestoreTray(); });
  // The last contact with the window, on every way out.
  ShowFetchEnd();
}

}  // namespace haldwick
