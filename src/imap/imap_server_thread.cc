/*
 * Runs the IMAP server: one thread listens on up to four sockets, and each admitted connection
 * gets a thread and a session of its own. Execute copies the settings, prepares TLS, opens the
 * ports and stays in Serve until a stop or a failure, then waits for the sessions before it frees
 * what they use. The sessions share the server's settings, TLS context and view factory by
 * reference, so the server must outlive them. sessions_, guarded by sessions_mutex_, keeps count
 * of them: Admit adds a session, and the session's own Finish takes it out through SessionEnded.
 */
#include "imap/imap_server_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "imap/limits.h"
#include "log/error_log.h"
#include "log/time_stamp.h"
#include "platform/access_check.h"
#include "platform/error.h"
#include "platform/failure_reason.h"
#include "platform/input_wake.h"
#include "platform/secure_memory.h"
#include "platform/server_certificate.h"
#include "platform/tcp.h"

namespace haldwick::imap {

namespace {

// INBOX when the factory has none to give: every call fails with the
// reason, which the session answers NO with.
class UnavailableInbox final : public ImapMailboxView {
 public:
  std::uint32_t UidValidity() override { throw MError("INBOX is not available on this server."); }
  std::uint32_t UidNext() override { throw MError("INBOX is not available on this server."); }
  std::vector<ViewMessage> Messages() override {
    throw MError("INBOX is not available on this server.");
  }
  // These three do not throw: Messages never hands out a message here, so there is nothing for
  // them to load, change or remove.
  std::shared_ptr<const ParsedMessage> Load(std::uint32_t) override { return nullptr; }
  bool SetFlags(std::uint32_t, const MessageFlags&) override { return false; }
  void Expunge(const std::vector<std::uint32_t>&) override {}
};

// A name or text from the client, fit for one log line.
std::string Printable(std::string text) {
  for (char& c : text) {
    // A CR or LF in a user name would otherwise break the log line. The cast keeps 8-bit octets:
    // where char is signed they are negative and would all turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace

// One accepted connection and its session, on a thread of its own.
class ImapConnectionThread final : public WorkerThread,
                                   private ImapSessionHost,
                                   private ImapSessionTls {
 public:
  // Any thread: ends the session soon, whatever it waits for.
  void Stop() {
    // The flag goes up before anything is woken, so that a woken thread sees it. The shutdown is
    // for waits on the connection, the condition variable for Pause.
    Terminate();
    client_.Shutdown();
    // Taking the mutex closes a gap: Pause has either not yet tested Terminated, and will see it,
    // or is already waiting and gets the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.notify_all();
  }

 private:
  // The constructor is private and WorkerThread a friend, so a session is made through
  // WorkerThread::Start.
  friend class WorkerThread;
  ImapConnectionThread(ImapServerThread& server, int fd, std::string peer, bool on_tls_port)
      : server_(server),
        client_(fd),
        peer_address_(std::move(peer)),
        on_tls_port_(on_tls_port),
        log_(kImapServerLogLabel, server.log_.error_log_path(), &server.host_) {}

  void Execute() override {
    const ImapServerSettings& settings = server_.settings_;
    if (!settings.localhostonly &&
        !HostListAdmits(settings.hostList, peer_address_, ResolveHost, &peer_host_name_)) {
      log_.AddErrorLog("Access Denied. " + peer_host_name_ + " [ " + peer_address_ + " ]");
      return;  // no greeting, only the closed connection
    }
    std::string outcome;
    try {
      if (on_tls_port_) StartTls();  // the handshake comes before the greeting
      std::shared_ptr<ImapMailboxView> view =
          server_.views_.OpenInbox([this] { wake_.Wake(); });
      if (view == nullptr) view = std::make_shared<UnavailableInbox>();
      // The session keeps to this connection until STARTTLS, when StartTls hands it the encrypted
      // one. It is declared after the view, so it is destroyed first.
      ImapSession session(tls_ != nullptr ? static_cast<Connection&>(*tls_) : client_, *this,
                          *view, settings.USER, settings.PASS, server_.timing_.session, this);
      session.Run();
      // tls_ is tested again here because STARTTLS may have set it during Run.
      if (tls_ != nullptr) tls_->SendCloseAlert();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    client_.Shutdown();
    if (Terminated()) return;  // the server's stop, not the client
    if (outcome.empty()) {
      log_.AddLog(LogTimeStamp() + " IMAP Session closed for user " + user_);
    } else {
      log_.AddLog(LogTimeStamp() + " IMAP Session ended" + PeerText() + " ( " + outcome + " )");
    }
  }

  void Finish() override {
    if (FatalException() != nullptr) {
      try {
        std::rethrow_exception(FatalException());
      } catch (const std::exception& e) {
        log_.AddErrorLog(e.what());
      } catch (...) {
      }
    }
    // Once the session is off the list, EndSessions may return and the server may be destroyed, so
    // the logging has to come before this.
    server_.SessionEnded(this);  // the last touch of the server
  }

  std::string PeerText() const {
    return " ( " + peer_address_ +
           (peer_host_name_.empty() ? " )" : " [ " + peer_host_name_ + " ] )");
  }

  // ImapSessionHost
  void LoggedIn(const std::string& user) override {
    user_ = Printable(user);
    log_.AddLog(LogTimeStamp() + " IMAP Session opened for user " + user_ + PeerText());
  }
  void LoginFailed(const std::string& user) override {
    log_.AddLog(LogTimeStamp() + " IMAP Login failed for user " + Printable(user) + PeerText());
  }
  void Pause(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait_for(lock, duration, [this] { return Terminated(); });
  }
  IdleWait WaitInIdle(std::chrono::milliseconds timeout) override {
    // Input the TLS stream already holds does not show on the socket; without this test a client's
    // DONE could lie there until the timeout.
    if (tls_ != nullptr && tls_->HasBufferedInput()) return IdleWait::kInput;
    switch (wake_.Wait(client_.fd(), timeout)) {
      case InputWake::Result::kWoken:
        return IdleWait::kChanged;
      case InputWake::Result::kTimedOut:
        return IdleWait::kTimedOut;
      case InputWake::Result::kInput:
      case InputWake::Result::kFailed:
        break;  // the receive says what became of the connection
    }
    return IdleWait::kInput;
  }

  // ImapSessionTls
  bool CanStartTls() const override {
    // UseTLS is tested apart from the context, because an IMAPS port alone also loads one. An
    // active TLS stream rules out a second handshake.
    return server_.settings_.UseTLS && server_.tls_context_ != nullptr && tls_ == nullptr;
  }
  bool TlsActive() const override { return tls_ != nullptr; }
  bool TlsRequired() const override {
    // Only the machine's own loopback addresses count as local.
    return server_.settings_.RequireTLS && peer_address_ != "127.0.0.1" && peer_address_ != "::1";
  }
  Connection& StartTls() override {
    // tls_ is set before the handshake, so after a failed one TlsActive still says true; the throw
    // below keeps the caller from using the stream.
    tls_ = std::make_unique<TlsStream>(*server_.tls_context_, client_,
                                       server_.timing_.session.autologout);
    if (tls_->Accept() != TlsHandshake::kDone) {
      log_.AddLog(LogTimeStamp() + " IMAP TLS handshake failed" + PeerText() + " ( " +
                  tls_->reason() + " )");
      throw MError("TLS Handshake Error.");
    }
    return *tls_;
  }

  ImapServerThread& server_;
  // client_ must stay declared before tls_: members are destroyed in reverse order, and the TLS
  // stream is built on this connection.
  TcpConnection client_;
  std::unique_ptr<TlsStream> tls_;
  const std::string peer_address_;
  std::string peer_host_name_;
  const bool on_tls_port_;
  std::string user_;
  LogWriter log_;
  InputWake wake_;
  std::mutex mutex_;
  std::condition_variable stopped_;
};

ImapServerThread::ImapServerThread(ImapServerHost& host, ImapViewFactory& views,
                                   const std::string& app_dir, ImapServerTiming timing)
    : host_(host),
      views_(views),
      app_dir_(app_dir),
      log_(kImapServerLogLabel, ErrorLogPath(app_dir), &host),
      timing_(timing) {}

// Overwrites the password before the string gives its memory back.
ImapServerThread::~ImapServerThread() { WipeBytes(settings_.PASS.data(), settings_.PASS.size()); }

void ImapServerThread::StopServer() {
  // Terminate comes first: closing the sockets wakes Serve with a failure, which it takes for a
  // stop only if the flag is already set. This does not wait for the sessions; EndSessions does
  // that on the server's thread.
  Terminate();
  imap_socket_.Close();
  imap_socket6_.Close();
  imaps_socket_.Close();
  imaps_socket6_.Close();
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  for (ImapConnectionThread* session : sessions_) session->Stop();
}

void ImapServerThread::PrepareTls() {
  // An IMAPS port needs the certificate even when STARTTLS is switched off. Without a context the
  // server still runs, but CanStartTls says no and Execute leaves the IMAPS port closed.
  if (!settings_.UseTLS && settings_.IMAPSPort == 0) return;
  ServerCertificate loaded = LoadServerCertificate(app_dir_, settings_.TLSCert, settings_.TLSKey);
  if (!loaded.made.empty()) {
    log_.AddLog(LogTimeStamp() + " IMAP Server Certificate made ( " + loaded.made + " )");
  }
  tls_context_ = std::move(loaded.context);
  if (tls_context_ != nullptr) {
    log_.AddLog(LogTimeStamp() + " IMAP Server Certificate ( SHA-256 : " +
                tls_context_->fingerprint() + " )");
  } else {
    log_.AddLog(LogTimeStamp() + " IMAP Server without TLS ( " + loaded.reason + " )");
  }
}

void ImapServerThread::OpenPortOrSayWhy(std::int32_t port, MServerSocket& v4, MServerSocket& v6,
                                        bool tls_port) {
  try {
    if (!IsTcpPort(port)) throw MError("Bind Error.");
    v4.Open(port, settings_.localhostonly ? "127.0.0.1" : "");
    v6.Open6(port, settings_.localhostonly ? "::1" : "");
  } catch (const MError&) {
    log_.AddLog(LogTimeStamp() + " " +
                OpenFailureReason(port, LastSystemFailure(),
                                  tls_port ? ListeningPortNames{"IMAPS port", "IMAPSPort", "1993"}
                                           : ListeningPortNames{"IMAP port", "IMAPPort", "1143"}));
    // The caller decides what the failure costs: for the IMAP port it ends the run, for the IMAPS
    // port only that port is given up.
    throw;
  }
}

void ImapServerThread::Execute() {
  // The host's settings belong to the main thread, so the copy is made there. The sessions read
  // settings_ without a lock, so it must not change once the first of them runs.
  Synchronize([this] { settings_ = host_.CopyImapServerSettings(); });
  PrepareTls();
  try {
    OpenPortOrSayWhy(settings_.IMAPPort, imap_socket_, imap_socket6_, false);
    bool imaps = tls_context_ != nullptr && settings_.IMAPSPort != 0;
    if (imaps) {
      // An IMAPS port that cannot be opened costs that port only.
      try {
        OpenPortOrSayWhy(settings_.IMAPSPort, imaps_socket_, imaps_socket6_, true);
      } catch (const MError& e) {
        // The IPv4 socket may already be open when the IPv6 one fails. Both are released so that
        // Serve, which takes up every open socket, does not listen on half a port.
        imaps_socket_.Release();
        imaps_socket6_.Release();
        log_.AddErrorLog(e.what());
        imaps = false;
      }
    }
    log_.AddLog(LogTimeStamp() + " IMAP Server Started ( port : " +
                std::to_string(settings_.IMAPPort) + " )");
    if (imaps) {
      log_.AddLog(LogTimeStamp() + " IMAPS Server Started ( port : " +
                  std::to_string(settings_.IMAPSPort) + " )");
    }
    Serve();
  } catch (const MError& e) {
    log_.AddErrorLog(e.what());
  }
  // The order matters: sessions use the TLS context for their handshakes, so it may go only after
  // the last one has ended.
  EndSessions();
  ReleaseSockets();
  tls_context_.reset();
  log_.AddLog(LogTimeStamp() + " IMAP Server Stopped");
}

void ImapServerThread::Serve() {
  std::vector<MServerSocket*> listening;
  for (MServerSocket* s : {&imap_socket_, &imap_socket6_, &imaps_socket_, &imaps_socket6_}) {
    if (s->IsOpen()) listening.push_back(s);
  }
  while (!Terminated()) {
    std::string peer;
    int fd = -1;
    bool on_tls_port = false;
    try {
      MServerSocket* from = listening[MServerSocket::WaitForClient(listening)];
      // Which socket took the client decides whether the handshake comes before the greeting.
      on_tls_port = from == &imaps_socket_ || from == &imaps_socket6_;
      fd = from->Accept(&peer);
    } catch (const MError&) {
      if (Terminated()) return;  // a stop wakes the wait with its failure
      throw;
    }
    Admit(fd, peer, on_tls_port);
  }
}

void ImapServerThread::Admit(int fd, const std::string& peer, bool on_tls_port) {
  std::unique_lock<std::mutex> lock(sessions_mutex_);
  if (sessions_.size() >= kMaxSessions) {
    // The lock is dropped before the send, which may block: held, it would keep ending sessions
    // and StopServer waiting. The one-second limit is there because this runs on the accepting
    // thread.
    lock.unlock();
    TcpConnection refused(fd);
    refused.SetSendTimeout(std::chrono::seconds(1));
    // On the IMAPS port the client expects a handshake first: it gets the
    // bare close.
    if (!on_tls_port) {
      refused.SendAll("* BYE Too many sessions at once; try again later.\r\n");
    }
    log_.AddLog(LogTimeStamp() + " IMAP Session refused ( " + peer + " ) ( " +
                std::to_string(kMaxSessions) + " sessions are open, the most there may be )");
    return;
  }
  // Growing the list can throw, so it is done first: later, a failure would leave a running
  // session that EndSessions does not know of.
  sessions_.push_back(nullptr);  // the place is taken before the thread runs
  try {
    ImapConnectionThread* session =
        WorkerThread::Start<ImapConnectionThread>(*this, fd, peer, on_tls_port);
    // A session that ended at once has removed the first null already.
    auto place = std::find(sessions_.begin(), sessions_.end(), nullptr);
    if (place != sessions_.end()) *place = session;
    // StopServer may have gone through the list before this session was on it, so the stop is
    // passed on here.
    if (Terminated()) session->Stop();
  } catch (const std::exception& e) {
    // The reserved place is given back; otherwise EndSessions would wait for a session that never
    // ran.
    sessions_.erase(std::find(sessions_.begin(), sessions_.end(), nullptr));
    lock.unlock();
    log_.AddLog(LogTimeStamp() + " IMAP Session refused ( " + peer + " ) ( no thread: " +
                e.what() + " )");
  }
}

void ImapServerThread::SessionEnded(ImapConnectionThread* session) {
  std::lock_guard<std::mutex> lock(sessions_mutex_);
  auto place = std::find(sessions_.begin(), sessions_.end(), session);
  if (place == sessions_.end()) place = std::find(sessions_.begin(), sessions_.end(), nullptr);
  if (place != sessions_.end()) sessions_.erase(place);
  // Notified under the lock, so that EndSessions cannot return, and the server cannot go, while
  // session_ended_ is still in use.
  session_ended_.notify_all();
}

void ImapServerThread::EndSessions() {
  std::unique_lock<std::mutex> lock(sessions_mutex_);
  for (ImapConnectionThread* session : sessions_) {
    if (session != nullptr) session->Stop();
  }
  // The wait releases the mutex, which the ending sessions need in SessionEnded. With no session
  // left it returns at once, so a second call from Finish does no harm.
  session_ended_.wait(lock, [this] { return sessions_.empty(); });
}

void ImapServerThread::ReleaseSockets() {
  imap_socket_.Release();
  imap_socket6_.Release();
  imaps_socket_.Release();
  imaps_socket6_.Release();
}

void ImapServerThread::Finish() {
  // Execute catches MError only, so another exception skips its closing steps. They are made up
  // for here, in the same order.
  if (FatalException() != nullptr) {
    try {
      EndSessions();
      ReleaseSockets();
      tls_context_.reset();
      try {
        std::rethrow_exception(FatalException());
      } catch (const std::exception& e) {
        log_.AddErrorLog(e.what());
      }
      log_.AddLog(LogTimeStamp() + " IMAP Server Stopped");
    } catch (...) {
    }
  }
  Synchronize([this] { host_.ShowImapWaiting(); });
}

}  // namespace haldwick::imap
