// THTTPThread: the fetch worker. One object fetches the mail feed of one CGI
// URL: it takes the URL apart, connects to the web server or to the proxy,
// sends one HTTP/1.0 GET with the authentication code as the cookie CODE,
// reads the response until the server closes the connection and checks its
// status. A good response is stored (StoreMail) on the worker's own thread
// once no POP3 session is in progress, so that the window stays free. Then
// the worker shows the fetch's end and deletes itself.
//
//   fetchThread = WorkerThread::Start<THTTPThread>(host, mailbox, url, appDir,
//                                                  mailBoxDir, timing);  // main thread
//   fetchThread->Abort();                                                // main thread
//
// The worker reaches its host (the window) only through main-thread calls,
// and takes the mailbox for its store on its own thread. Its last
// main-thread call, ShowFetchEnd, has the host let go of it on every way
// out; after it the object is never used again, so the main thread may hold
// the pointer until then.
//
// An https:// URL is fetched over TLS (platform/tls.h), verified against the
// system's trust store or the CAFile setting; through the proxy, inside a
// CONNECT tunnel. Over TLS a response counts as complete at the server's
// close alert, or, when the connection ends without it, only when its body
// has exactly the header's Content-Length.
//
// Faults are written once each through the " HTTP : " log writer: the URL
// rules ("GetResource Error1.", "GetResource Error2.", "SetParam Error1.",
// "SetParam Error2.", "SetTargetPort Error."), the network ("Host Resolve
// Error.", "Socket Error.", "Connect Error.", "Send Error.", "Recv Error."),
// TLS ("Certificate Error.", "Proxy Connect Error.", "TLS Handshake Error.",
// each after a line with the host, port and reason), the response ("No
// Data.", "HTTP Response Error.", the first 64 KiB of the response logged
// just before the latter, then how many bytes were left out, then the
// https:// URL that a redirect names; "Response Too Large Error." past
// Settings MaxFeedMB; "Spool File Create Error.", "Spool File Write Error.",
// "Spool File Read Error." for the spool file of the application directory
// that the response is written to as it arrives) and those of the store.
// After a fault in a fetching step nothing is stored.
//
// With Settings FeedExtensions, the request asks for what the URL's last
// stored answer offered (feed_cursors.h): the messages after its cursor, a
// gzip body, which is inflated into the spool as it arrives (a damaged one
// is "Recv Error." after a line that says what was wrong). The answer's
// offer and cursor are kept once its store committed with no fault
// ("Cursor File Write Error." when they cannot be).
#ifndef HALDWICK_RETRIEVAL_HTTP_FETCH_THREAD_H_
#define HALDWICK_RETRIEVAL_HTTP_FETCH_THREAD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "mailbox/mailbox.h"
#include "platform/client_socket.h"
#include "platform/tls.h"
#include "platform/worker_thread.h"
#include "retrieval/fetch_host.h"
#include "retrieval/http_request.h"
#include "retrieval/response_header.h"
#include "retrieval/response_spool.h"

namespace haldwick {

class THTTPThread final : public WorkerThread {
 public:
  // Main thread. Raises the stop request and shuts the connection down if
  // one is open: a blocked connect, TLS handshake, send or receive fails at
  // once, and the fetch ends with that step's fault ("Connect Error.", "TLS
  // Handshake Error.", "Send Error.", "Recv Error."), nothing stored. A fetch waiting for a POP3
  // session stops waiting; if the session still runs then, nothing is stored and the worker ends
  // without a fault. The request sticks: a stop that comes before the socket exists (during the
  // name lookup, which takes as long as the system's resolver does) ends the fetch at its connect
  // with "Connect Error.", so one call suffices. Returns at once.
  void Abort();

 private:
  friend class WorkerThread;
  // Main thread. Runs ShowFetchStart. `host` and `mailbox` outlive the
  // worker; the store writes into `mail_box_dir` and keeps its ledger, as
  // the error log, in `app_dir`. Tests shorten `timing`.
  THTTPThread(FetchHost& host, Mailbox& mailbox, std::string url, const std::string& app_dir,
              const std::string& mail_box_dir, FetchTiming timing);
  ~THTTPThread() override;  // wipes the copies of the code

  void Execute() override;
  void Finish() override;  // RestoreTray unless stored, then ShowFetchEnd

  // Main-thread steps.
  void ShowFetchStart();
  void CopySettings();
  void RestoreTray();
  void ShowFetchEnd();

  // Fetching steps: 0 to go on, 1 for a fault already reported.
  int SetTarget();
  int PrepareTls();  // https:// only: the trust settings, before any connection
  int ResolveServer();
  int OpenSocket();
  int ConnectServer();
  int OpenTunnel();  // https:// through the proxy only: CONNECT
  int StartTls();    // https:// only: the handshake
  int BuildRequest();
  int SendRequest();
  int ReceiveResponse();
  int CloseConnection();

  // StoreMail on this thread: it waits while a POP3 session is in progress
  // (a stop ends the wait, and nothing is stored then).
  void StoreWhenNoSession();
  // Main thread, after a store that committed: what this response offered
  // becomes the URL's last offer (its cursor, gzip).
  void CommitFeedOffer();

  // The stream the request and response travel on: the socket, or TLS over it.
  Connection& Stream();
  // "host:port" of the web server that TLS runs to ("[::1]:443" for IPv6).
  std::string PeerName() const;
  // Logs a time-stamped line that says why the next fault happened.
  void AddReason(const std::string& what, const std::string& reason);
  // What to set when a certificate's issuer is not trusted (the check's
  // `reason` says so); empty for any other reason.
  std::string UntrustedIssuerHint(const std::string& reason) const;
  // After a refused response `head` of an http:// URL: whether the server
  // speaks TLS on that port (it answered with a TLS record, or with nothing
  // and then a handshake on a new connection succeeds).
  bool SpeaksTls(const std::string& head);

  void AddLog(const std::string& line) { log_.AddLog(line); }
  void AddErrorLog(const std::string& message) { log_.AddErrorLog(message); }

  StreamSocket Socket;  // Abort shuts it down from the main thread
  // ConnectHost's addresses, in the order to try them.
  std::vector<SocketAddress> ServerAddress;
  std::string ConnectHost;
  std::string HostPort;
  const std::string Url;
  std::string Request;
  std::string ProxyHost;
  std::string Resource;
  ResponseSpool Response;  // the response as received, on disk
  std::string Code;
  std::string ProxyUser;
  std::string ProxyPass;  // wiped with the code
  std::string MailBoxDir;
  std::string AppDir;  // where the store keeps its ledger
  std::int32_t ConnectPort = 0;
  std::int32_t ProxyPort = 0;
  std::int32_t MaxFeedMB = 0;  // copy of Settings MaxFeedMB
  bool Stored = false;
  bool UseProxy = false;
  bool FeedExtensions = true;  // copy of Settings FeedExtensions
  FeedOffer asked_;    // the last offer of this URL, as the request used it
  FeedOffer offered_;  // what this response offers

  // https:// only.
  bool UseTls = false;
  std::string PeerHost;  // the URL's host: SNI, the certificate check, CONNECT
  std::int32_t PeerPort = 0;
  std::string CAFile;  // copy of Settings CAFile
  std::unique_ptr<TlsContext> tls_context_;
  std::unique_ptr<TlsStream> tls_;  // over Socket, after the handshake began

  FetchHost& host_;
  Mailbox& mailbox_;
  LogWriter log_;
  const FetchTiming timing_;
  std::chrono::steady_clock::time_point deadline_;  // start + overall_limit
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_HTTP_FETCH_THREAD_H_
