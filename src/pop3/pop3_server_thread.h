// TPOP3SThread: the POP3 server. One object serves one run of the server:
// it copies the settings, loads (or makes) its TLS certificate, listens on
// the POP3 port and, when set, the POP3S port (IPv4 and IPv6 each), and
// serves one connection at a time from any of them (access check, the wait
// for a store in progress, the handshake on the POP3S port, one
// MPOP3Session), then reports "POP3 Server : Waiting" and deletes itself.
//
//   pop3sThread = WorkerThread::Start<TPOP3SThread>(host, mailbox, appDir, timing);
//   pop3sThread->StopServer();                            // main thread
//
// The thread reaches its host (the window) only through main-thread calls;
// it takes the mailbox on its own thread for each session, waiting while a
// store holds it, and announces what a QUIT removed. Its last main-thread
// call is the host's ShowPOP3Waiting, on every way out; after it the object
// is never used again, so the main thread may hold the pointer until that
// call has run.
#ifndef HALDWICK_POP3_POP3_SERVER_THREAD_H_
#define HALDWICK_POP3_POP3_SERVER_THREAD_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_writer.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "platform/tls.h"
#include "platform/worker_thread.h"
#include "pop3/pop3_server_host.h"
#include "pop3/pop3_session.h"
#include "pop3/server_socket.h"

namespace haldwick {

class TPOP3SThread final : public WorkerThread, private POP3SessionHost, private POP3SessionTls {
 public:
  // Main thread, until the thread's ShowPOP3Waiting; again and again if need
  // be. Asks the server to end and returns at once: a blocked Accept ends
  // without an error line, and a connection being served is shut down, so
  // its session ends with the failure text of its pending operation (which
  // is logged). Before the socket is open it makes the server end right
  // after opening it, without accepting.
  void StopServer();

 private:
  friend class WorkerThread;
  // Main thread. `host` and `mailbox` outlive the thread; the error log is
  // that of `app_dir`. Tests shorten `timing`.
  TPOP3SThread(POP3ServerHost& host, Mailbox& mailbox, const std::string& app_dir,
               POP3ServerTiming timing);
  ~TPOP3SThread() override;  // wipes the password copy

  void Execute() override;
  void Finish() override;

  // Main-thread call: copies the settings, then ShowPOP3Running.
  void LoadSettings();
  // Loads the certificate (making the self-made one at its first use), logs
  // its fingerprint and tells the host. A certificate that cannot be used
  // gives a notice, and the server serves plain POP3 only.
  void PrepareTls();
  // Opens the sockets of one port: IPv4, and IPv6 when the machine has it.
  // A failure is logged with its reason before its text is thrown.
  void OpenPortOrSayWhy(std::int32_t port, MServerSocket& v4, MServerSocket& v6);
  // Main-thread calls around a served connection.
  void BeginPOP3Session();
  void EndPOP3Session();
  std::string GetPeerAddress() const;
  // True when the peer may use the server; a refusal is already logged.
  bool CheckAccess();
  // Waits for the next client on any of `listening` and makes it client_.
  // False when a stop ended the wait; any other failure passes on.
  bool AcceptClient(const std::vector<MServerSocket*>& listening);
  void ServeConnection();
  // " ( " address, then " [ " host name " ] )" or " )": how the log names
  // the peer.
  std::string PeerText() const;
  // POP3SessionHost: an activity-log line for a wrong password; the pause
  // ends early on a stop.
  void LoginFailed(const std::string& user) override;
  void Pause(std::chrono::milliseconds duration) override { PauseUnlessStopped(duration); }
  // Tells the host in a main-thread call, which holds the session until the
  // user has seen it.
  void ListUnreadable(const std::string& path, const std::string& reason) override;
  // POP3SessionTls, for the connection being served.
  bool CanStartTls() const override { return UseTLS && tls_context_ != nullptr && tls_ == nullptr; }
  bool TlsActive() const override { return tls_ != nullptr; }
  bool TlsRequired() const override;
  // Logs why a handshake failed before it throws.
  Connection& StartTls() override;
  // One send of the whole text on the client connection; never throws.
  bool SendText(std::string_view text);
  void AddLog(const std::string& line) { log_.AddLog(line); }
  void AddErrorLog(const std::string& message) { log_.AddErrorLog(message); }

  // Publishes (or, with null, withdraws) the connection being served, which
  // StopServer shuts down. Only this thread closes it, once withdrawn.
  void PublishClientSocket(TcpConnection* connection);
  void CloseClientSocket();
  void ReleaseSockets();
  // Sleeps for `duration` unless a stop comes first.
  void PauseUnlessStopped(std::chrono::milliseconds duration);

  std::unique_ptr<TcpConnection> client_;    // the connection; this thread only
  std::unique_ptr<TlsStream> tls_;           // over client_, once its handshake began
  bool on_tls_port_ = false;                 // client_ came in on the POP3S port
  std::unique_ptr<TlsContext> tls_context_;  // null: plain POP3 only
  std::mutex client_mutex_;
  std::condition_variable stop_requested_;  // wakes PauseUnlessStopped
  TcpConnection* ClientSocket = nullptr;    // client_ as StopServer sees it; guarded

  // The POP3 port and the POP3S port, each on IPv4 and IPv6.
  MServerSocket ServerSocket;
  MServerSocket ServerSocket6;
  MServerSocket TLSServerSocket;
  MServerSocket TLSServerSocket6;
  MStringList HostList;
  std::int32_t Port = 0;
  bool LocalhostOnly = true;
  bool UseTLS = true;
  std::int32_t TLSPort = 0;
  bool RequireTLS = false;
  std::string TLSCert;
  std::string TLSKey;
  std::string PeerSocketAddress;  // the peer's address as accepted
  std::string UserName;
  std::string Password;
  std::string MailBoxDir;
  std::string PeerAddress;
  std::string PeerHostName;

  POP3ServerHost& host_;
  Mailbox& mailbox_;
  const std::string app_dir_;
  LogWriter log_;
  const POP3ServerTiming timing_;
};

}  // namespace haldwick

#endif  // HALDWICK_POP3_POP3_SERVER_THREAD_H_
