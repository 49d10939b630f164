// TPOP3SThread: the POP3 server. One object serves one run of the server:
// it copies the settings, listens, and serves one connection at a time
// (access check, the wait for a store in progress, one MPOP3Session), then
// reports "POP3 Server : Waiting" and deletes itself.
//
//   pop3sThread = WorkerThread::Start<TPOP3SThread>();   // main thread
//   pop3sThread->StopServer();                            // main thread
//
// The thread reaches the window (Form1) only through main-thread calls,
// except for storeActive, which it polls. Its last main-thread call is
// ShowPOP3Waiting, on every way out; after it the object is never used
// again, so the main thread may hold the pointer until that call has run.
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

#include "log/log_writer.h"
#include "mailbox/string_list.h"
#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "platform/worker_thread.h"
#include "pop3/mailbox_guard.h"
#include "pop3/pop3_session.h"
#include "pop3/server_socket.h"

namespace haldwick {

struct POP3ServerTiming {
  // The pause after every served connection: a client that reconnects in a
  // loop cannot keep the mailbox busy. A stop ends it early.
  std::chrono::milliseconds pause_after_session{2000};
  // How often a connection that waits for a store looks again.
  std::chrono::milliseconds store_poll{kMailboxGuardPoll};
  // The limits of every session.
  POP3SessionTiming session;
};

// The timing of the threads started from now on. Tests shorten it.
void SetPOP3ServerTiming(const POP3ServerTiming& timing);

class TPOP3SThread final : public WorkerThread, private POP3SessionHost {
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
  TPOP3SThread();            // main thread (Form1 must exist)
  ~TPOP3SThread() override;  // wipes the password copy

  void Execute() override;
  void Finish() override;

  // Main-thread call: copies the settings, then ShowPOP3Running.
  void LoadSettings();
  std::string GetPeerAddress() const;
  // True when the peer may use the server; a refusal is already logged.
  bool CheckAccess();
  void ServeConnection();
  // " ( " address, then " [ " host name " ] )" or " )": how the log names
  // the peer.
  std::string PeerText() const;
  // POP3SessionHost: an activity-log line for a wrong password; the pause
  // ends early on a stop.
  void LoginFailed(const std::string& user) override;
  void Pause(std::chrono::milliseconds duration) override { PauseUnlessStopped(duration); }
  // One send of the whole text on the client connection; never throws.
  bool SendText(std::string_view text);
  void AddLog(const std::string& line) { log_.AddLog(line); }
  void AddErrorLog(const std::string& message) { log_.AddErrorLog(message); }

  // Publishes (or, with null, withdraws) the connection being served, which
  // StopServer shuts down. Only this thread closes it, once withdrawn.
  void PublishClientSocket(TcpConnection* connection);
  void CloseClientSocket();
  // Sleeps for `duration` unless a stop comes first.
  void PauseUnlessStopped(std::chrono::milliseconds duration);

  std::unique_ptr<TcpConnection> client_;  // the connection; this thread only
  std::mutex client_mutex_;
  std::condition_variable stop_requested_;  // wakes PauseUnlessStopped
  TcpConnection* ClientSocket = nullptr;    // client_ as StopServer sees it; guarded

  SocketAddress4 PeerSockAddr;
  MServerSocket ServerSocket;
  MStringList HostList;
  std::int32_t Port = 0;
  bool LocalhostOnly = true;
  std::string UserName;
  std::string Password;
  std::string MailBoxDir;
  std::string PeerAddress;
  std::string PeerHostName;

  LogWriter log_;
  const std::atomic<bool>* storeActive_;  // Form1's, which outlives the thread
  const POP3ServerTiming timing_;
};

}  // namespace haldwick

#endif  // HALDWICK_POP3_POP3_SERVER_THREAD_H_
