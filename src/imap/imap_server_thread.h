// ImapServerThread: the IMAP server. One object serves one run of the
// server: it copies the settings, loads the certificate it shares with the
// POP3 server, listens on IMAPPort and, when set, IMAPSPort (IPv4 and IPv6
// each), and serves up to kMaxSessions connections at once, each on a
// thread of its own (ImapConnectionThread), so a slow or silent client
// holds only itself. On a stop it shuts every session down, waits for them
// to end, logs "IMAP Server Stopped" and makes its last main-thread call,
// the host's ShowImapWaiting.
//
//   imapThread = WorkerThread::Start<ImapServerThread>(host, views, appDir, timing);
//   imapThread->StopServer();                                 // main thread
#ifndef HALDWICK_IMAP_IMAP_SERVER_THREAD_H_
#define HALDWICK_IMAP_IMAP_SERVER_THREAD_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imap/imap_server_host.h"
#include "log/log_writer.h"
#include "platform/server_socket.h"
#include "platform/tls.h"
#include "platform/worker_thread.h"

namespace haldwick::imap {

class ImapConnectionThread;

class ImapServerThread final : public WorkerThread {
 public:
  // Any thread, returns at once; again and again if need be.
  void StopServer();

 private:
  friend class WorkerThread;
  friend class ImapConnectionThread;
  // `host` and `views` outlive the thread; the error log is that of
  // `app_dir`. Tests shorten `timing`.
  ImapServerThread(ImapServerHost& host, ImapViewFactory& views, const std::string& app_dir,
                   ImapServerTiming timing);
  ~ImapServerThread() override;

  void Execute() override;
  void Finish() override;
  void PrepareTls();
  void OpenPortOrSayWhy(std::int32_t port, MServerSocket& v4, MServerSocket& v6, bool tls_port);
  void Serve();
  // Starts a session for the accepted `fd`, or tells the client the server
  // is full.
  void Admit(int fd, const std::string& peer, bool on_tls_port);
  // Shuts every session down and waits until each has ended.
  void EndSessions();
  void SessionEnded(ImapConnectionThread* session);
  void ReleaseSockets();

  ImapServerHost& host_;
  ImapViewFactory& views_;
  const std::string app_dir_;
  LogWriter log_;
  const ImapServerTiming timing_;
  ImapServerSettings settings_;  // copied at the start; read by the sessions
  std::unique_ptr<TlsContext> tls_context_;  // null: no TLS

  MServerSocket imap_socket_;
  MServerSocket imap_socket6_;
  MServerSocket imaps_socket_;
  MServerSocket imaps_socket6_;

  std::mutex sessions_mutex_;
  std::condition_variable session_ended_;
  std::vector<ImapConnectionThread*> sessions_;  // guarded; each removes itself
};

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_IMAP_SERVER_THREAD_H_
