#include "pop3/pop3_server_thread.h"

#include <exception>
#include <utility>

#include "log/error_log.h"
#include "log/time_stamp.h"
#include "mailbox/inbox_index.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "platform/main_thread.h"
#include "platform/resolver.h"
#include "platform/secure_memory.h"
#include "platform/server_certificate.h"
#include "platform/access_check.h"
#include "pop3/pop3_session.h"

namespace haldwick {
namespace {

// The main window's end of a connection, made exactly once per connection:
// explicitly on the normal way, or while an unexpected exception passes.
class EndOfConnection {
 public:
  EndOfConnection(std::function<void()> close, std::function<void()> end)
      : close_(std::move(close)), end_(std::move(end)) {}
  ~EndOfConnection() {
    if (done_) return;
    try {
      Run();
    } catch (...) {
      // An exception is already on its way out; this one cannot join it.
    }
  }
  EndOfConnection(const EndOfConnection&) = delete;
  EndOfConnection& operator=(const EndOfConnection&) = delete;

  void Run() {
    done_ = true;
    close_();
    end_();
  }

 private:
  std::function<void()> close_;
  std::function<void()> end_;
  bool done_ = false;
};

}  // namespace

TPOP3SThread::TPOP3SThread(POP3ServerHost& host, Mailbox& mailbox, const std::string& app_dir,
                           POP3ServerTiming timing)
    : host_(host),
      mailbox_(mailbox),
      app_dir_(app_dir),
      log_(kPOP3ServerLogLabel, ErrorLogPath(app_dir), &host),
      timing_(timing) {}

TPOP3SThread::~TPOP3SThread() { WipeBytes(Password.data(), Password.size()); }

void TPOP3SThread::StopServer() {
  Terminate();
  ServerSocket.Close();
  ServerSocket6.Close();
  TLSServerSocket.Close();
  TLSServerSocket6.Close();
  std::lock_guard<std::mutex> lock(client_mutex_);
  if (ClientSocket != nullptr) ClientSocket->Shutdown();
  stop_requested_.notify_all();
}

void TPOP3SThread::PublishClientSocket(TcpConnection* connection) {
  std::lock_guard<std::mutex> lock(client_mutex_);
  ClientSocket = connection;
  // A stop that came between Accept and here found nothing to shut down.
  if (ClientSocket != nullptr && Terminated()) ClientSocket->Shutdown();
}

void TPOP3SThread::CloseClientSocket() {
  PublishClientSocket(nullptr);
  tls_.reset();
  client_.reset();
}

void TPOP3SThread::PauseUnlessStopped(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(client_mutex_);
  stop_requested_.wait_for(lock, duration, [this] { return Terminated(); });
}

void TPOP3SThread::LoadSettings() {
  Synchronize([this] {
    POP3ServerSettings settings = host_.CopyPOP3ServerSettings();
    Port = settings.Port;
    LocalhostOnly = settings.localhostonly;
    UserName = settings.USER;
    Password = settings.PASS;
    WipeBytes(settings.PASS.data(), settings.PASS.size());
    MailBoxDir = settings.mailBoxDir;
    HostList.Strings = std::move(settings.hostList);
    UseTLS = settings.UseTLS;
    TLSPort = settings.TLSPort;
    RequireTLS = settings.RequireTLS;
    TLSCert = settings.TLSCert;
    TLSKey = settings.TLSKey;
    host_.ShowPOP3Running();
  });
}

void TPOP3SThread::BeginPOP3Session() {
  Synchronize([this] {
    host_.POP3SessionStarted();
    mailbox_.BeginSession();
  });
}

void TPOP3SThread::EndPOP3Session() {
  Synchronize([this] {
    // The flag is cleared even when the count cannot be shown, or the store
    // would wait for ever.
    struct Clear {
      Mailbox& mailbox;
      ~Clear() { mailbox.EndSession(); }
    } clear{mailbox_};
    host_.POP3SessionEnded();
  });
}

std::string TPOP3SThread::GetPeerAddress() const { return PeerSocketAddress; }

void TPOP3SThread::PrepareTls() {
  std::string fingerprint;
  if (UseTLS || TLSPort != 0) {
    ServerCertificate loaded = LoadServerCertificate(app_dir_, TLSCert, TLSKey);
    std::string& reason = loaded.reason;
    if (!loaded.made.empty()) {
      AddLog(LogTimeStamp() + " POP3 Server Certificate made ( " + loaded.made + " )");
    }
    tls_context_ = std::move(loaded.context);
    if (tls_context_ != nullptr) {
      fingerprint = tls_context_->fingerprint();
      AddLog(LogTimeStamp() + " POP3 Server Certificate ( SHA-256 : " + fingerprint + " )");
    } else {
      AddLog(LogTimeStamp() + " POP3 Server without TLS ( " + reason + " )");
      // A certificate the user named and that cannot be used is worth a box;
      // the window shows it while plain POP3 is already served. A self-made
      // one that could not be made is the log line alone.
      if (!TLSCert.empty()) {
        PostToMainThread([&host = host_, reason] { host.ShowCertificateUnusable(reason); });
      }
    }
  }
  Synchronize([this, &fingerprint] { host_.ShowPOP3Certificate(fingerprint); });
}

void TPOP3SThread::ListUnreadable(const std::string& path, const std::string& reason) {
  Synchronize([&] { host_.ShowListUnreadable(path, reason); });
}

void TPOP3SThread::OpenPortOrSayWhy(std::int32_t port, MServerSocket& v4, MServerSocket& v6) {
  try {
    // Cut to 16 bits, 70000 would be port 4464: refused instead.
    if (!IsTcpPort(port)) throw MError("Bind Error.");
    v4.Open(port, LocalhostOnly ? "127.0.0.1" : "");
    v6.Open6(port, LocalhostOnly ? "::1" : "");
  } catch (const MError&) {
    AddLog(LogTimeStamp() + " " +
           OpenFailureReason(port, LastSystemFailure(), &v4 == &TLSServerSocket));
    throw;
  }
}

bool TPOP3SThread::TlsRequired() const {
  // Only the machine's own loopback addresses, those of the local-only
  // mode, count as local; any other address may be another host's.
  return RequireTLS && PeerAddress != "127.0.0.1" && PeerAddress != "::1";
}

Connection& TPOP3SThread::StartTls() {
  tls_ = std::make_unique<TlsStream>(*tls_context_, *client_, timing_.session.autologout);
  if (tls_->Accept() != TlsHandshake::kDone) {
    AddLog(LogTimeStamp() + " TLS handshake failed" + PeerText() + " ( " + tls_->reason() + " )");
    throw MError("TLS Handshake Error.");
  }
  return *tls_;
}

bool TPOP3SThread::CheckAccess() {
  if (HostListAdmits(HostList.Strings, PeerAddress, ResolveHost, &PeerHostName)) {
    return true;
  }
  AddErrorLog("Access Denied. " + PeerHostName + " [ " + PeerAddress + " ]");
  return false;
}

std::string TPOP3SThread::PeerText() const {
  std::string text = " ( " + PeerAddress;
  text += PeerHostName.empty() ? " )" : " [ " + PeerHostName + " ] )";
  return text;
}

void TPOP3SThread::LoginFailed(const std::string& user) {
  // The name comes from the client: control bytes in it must not start or
  // fake a log line.
  std::string shown = user;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  AddLog(LogTimeStamp() + " Login failed for user " + shown + PeerText());
}

bool TPOP3SThread::SendText(std::string_view text) {
  if (tls_ != nullptr) return tls_->SendAll(text);
  return client_ != nullptr && client_->SendAll(text);
}

bool TPOP3SThread::AcceptClient(const std::vector<MServerSocket*>& listening) {
  try {
    MServerSocket* from = listening[MServerSocket::WaitForClient(listening)];
    on_tls_port_ = from == &TLSServerSocket || from == &TLSServerSocket6;
    client_ = std::make_unique<TcpConnection>(from->Accept(&PeerSocketAddress));
    return true;
  } catch (const MError&) {
    // A stop wakes Accept with its failure: the expected end, not a fault.
    if (Terminated()) return false;
    throw;
  }
}

void TPOP3SThread::Execute() {
  LoadSettings();
  PrepareTls();
  try {
    OpenPortOrSayWhy(Port, ServerSocket, ServerSocket6);
    bool pop3s = tls_context_ != nullptr && TLSPort != 0;
    if (pop3s) {
      // A POP3S port that cannot be opened costs that port only: plain POP3
      // and STLS go on serving on their own.
      try {
        OpenPortOrSayWhy(TLSPort, TLSServerSocket, TLSServerSocket6);
      } catch (const MError& e) {
        TLSServerSocket.Release();
        TLSServerSocket6.Release();
        AddErrorLog(e.what());
        pop3s = false;
      }
    }
    AddLog(LogTimeStamp() + " POP3 Server Started ( port : " + std::to_string(Port) + " )");
    if (pop3s) {
      AddLog(LogTimeStamp() + " POP3S Server Started ( port : " + std::to_string(TLSPort) + " )");
    }
    std::vector<MServerSocket*> listening;
    for (MServerSocket* s : {&ServerSocket, &ServerSocket6, &TLSServerSocket, &TLSServerSocket6}) {
      if (s->IsOpen()) listening.push_back(s);
    }
    while (!Terminated()) {
      PeerHostName.clear();
      if (!AcceptClient(listening)) break;
      PublishClientSocket(client_.get());
      // The address the client really came from, also in the local-only
      // mode: 127.0.0.2 is a loopback address, but only 127.0.0.1 and ::1
      // count as this machine for RequireTLS, and the log names the peer
      // as it was.
      PeerAddress = GetPeerAddress();
      if (LocalhostOnly) {
        ServeConnection();
      } else {
        if (CheckAccess()) {
          ServeConnection();
        } else {
          CloseClientSocket();  // no greeting, only the closed connection
        }
      }
    }
  } catch (const MError& e) {
    AddErrorLog(e.what());
  }
  CloseClientSocket();
  ReleaseSockets();
  tls_context_.reset();  // on the thread that made it
  AddLog(LogTimeStamp() + " POP3 Server Stopped");
}

void TPOP3SThread::ReleaseSockets() {
  ServerSocket.Release();
  ServerSocket6.Release();
  TLSServerSocket.Release();
  TLSServerSocket6.Release();
}

void TPOP3SThread::ServeConnection() {
  EndOfConnection end_of_connection([this] { CloseClientSocket(); }, [this] { EndPOP3Session(); });
  BeginPOP3Session();

  bool failed = false;
  std::string failure;
  std::string reason;          // why the session ended, when it knows more than its text
  std::string update_failure;  // why the update failed, in the system's words
  try {
    // A store that holds the mailbox ends first; the client, already
    // connected, hears nothing meanwhile. One that outlasts the autologout
    // fails the connection rather than hold it for ever.
    const MailboxAccess access =
        mailbox_.Acquire(MailboxUser::kSession, Mailbox::Clock::now() + timing_.session.autologout);
    if (!access) throw MError("Mailbox Initialize Error.");
    if (on_tls_port_) StartTls();  // the handshake comes before the greeting
    MPOP3Session session(timing_.session, this, this);
    try {
      session.InitializeMailbox(tls_ != nullptr ? static_cast<Connection&>(*tls_) : *client_,
                                UserName, Password, MailBoxDir);
      // Such an entry is served as a missing file; the log says why.
      const MailboxTable& table = session.table();
      for (std::size_t i = 0; i < table.mails.size(); ++i) {
        // Most lists name no path at all: only a short entry needs a look.
        if (!table.separator_listed && table.mails[i].FileName.size() > 2) continue;
        const std::string refused = RefusedEntryReason(i, table.mails[i].FileName);
        if (!refused.empty()) AddLog(LogTimeStamp() + " " + refused);
      }
      session.Authorization();
      AddLog(LogTimeStamp() + " Session opened for user " + UserName + PeerText());
      session.Transaction();
      session.Update();
    } catch (const std::exception&) {
      reason = session.failure_reason();
      update_failure = session.update_failure();
      throw;
    }
    // The lists are committed and the files gone: the change is durable.
    mailbox_.Announce(MailboxChange{{}, RemovedByUpdate(session.mails()), {}});
    SendText(SignOff());  // a failed send is ignored
    if (tls_ != nullptr) tls_->SendCloseAlert();
    // The client waits for the close: the log line and the teardown of a
    // large mailbox's records come after it.
    CloseClientSocket();
    AddLog(LogTimeStamp() + " Session closed for user " + UserName);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  end_of_connection.Run();
  // Files an IMAP EXPUNGE took out of the lists while this session could
  // still serve them go now.
  SettlePendingRemovals(MailBoxDir);
  // A stop shuts the connection down, which a receive sees as a close: then
  // it was not the client.
  if (failed && !reason.empty() && !Terminated()) {
    AddLog(LogTimeStamp() + " Session ended" + PeerText() + " ( " + reason + " )");
  }
  // The session and its records are gone, and so is the list that the
  // window's message count read: the memory a large mailbox took goes back
  // to the system, so an idle server stays small.
  ReturnFreeMemory();
  if (!update_failure.empty()) AddLog(LogTimeStamp() + " " + update_failure);
  if (failed) AddErrorLog(failure);
  if (!Terminated()) PauseUnlessStopped(timing_.pause_after_session);
}

void TPOP3SThread::Finish() {
  if (FatalException() != nullptr) {
    // Something other than a failure text ended the body. The connection
    // and the socket go, and the window still learns that the server ended.
    try {
      CloseClientSocket();
      ReleaseSockets();
      tls_context_.reset();
      try {
        std::rethrow_exception(FatalException());
      } catch (const std::exception& e) {
        AddErrorLog(e.what());
      }
      AddLog(LogTimeStamp() + " POP3 Server Stopped");
    } catch (...) {
    }
  }
  // The last contact with the window, made on every way out. Should the
  // window fail to show it, the host clears its handle all the same, since
  // this object is gone once Finish returns.
  Synchronize([this] { host_.ShowPOP3Waiting(); });
}

}  // namespace haldwick
