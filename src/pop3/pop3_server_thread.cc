#include "pop3/pop3_server_thread.h"

#include <exception>
#include <utility>

#include "log/error_log.h"
#include "log/time_stamp.h"
#include "platform/error.h"
#include "platform/heap.h"
#include "platform/secure_memory.h"
#include "pop3/access_check.h"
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

TPOP3SThread::TPOP3SThread(POP3ServerHost& host, MailboxGuard& guard, const std::string& app_dir,
                           POP3ServerTiming timing)
    : host_(host),
      guard_(guard),
      log_(kPOP3ServerLogLabel, ErrorLogPath(app_dir), &host),
      timing_(timing) {}

TPOP3SThread::~TPOP3SThread() { WipeBytes(Password.data(), Password.size()); }

void TPOP3SThread::StopServer() {
  Terminate();
  ServerSocket.Close();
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
    host_.ShowPOP3Running();
  });
}

void TPOP3SThread::BeginPOP3Session() {
  Synchronize([this] {
    host_.POP3SessionStarted();
    guard_.BeginSession();
  });
}

void TPOP3SThread::EndPOP3Session() {
  Synchronize([this] {
    // The flag is cleared even when the count cannot be shown, or the store
    // would wait for ever.
    struct Clear {
      MailboxGuard& guard;
      ~Clear() { guard.EndSession(); }
    } clear{guard_};
    host_.POP3SessionEnded();
  });
}

std::string TPOP3SThread::GetPeerAddress() const { return DottedAddress(PeerSockAddr.address); }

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
  return client_ != nullptr && client_->SendAll(text);
}

bool TPOP3SThread::AcceptClient() {
  try {
    client_ = std::make_unique<TcpConnection>(ServerSocket.Accept(PeerSockAddr));
    return true;
  } catch (const MError&) {
    // A stop wakes Accept with its failure: the expected end, not a fault.
    if (Terminated()) return false;
    throw;
  }
}

void TPOP3SThread::Execute() {
  LoadSettings();
  try {
    try {
      // Cut to 16 bits, 70000 would be port 4464: refused instead.
      if (!IsTcpPort(Port)) throw MError("Bind Error.");
      ServerSocket.Open(Port, LocalhostOnly ? "127.0.0.1" : "");
    } catch (const MError&) {
      AddLog(LogTimeStamp() + " " + OpenFailureReason(Port, LastSystemFailure()));
      throw;
    }
    AddLog(LogTimeStamp() + " POP3 Server Started ( port : " + std::to_string(Port) + " )");
    while (!Terminated()) {
      PeerHostName.clear();
      if (!AcceptClient()) break;
      PublishClientSocket(client_.get());
      if (LocalhostOnly) {
        PeerAddress = "127.0.0.1";
        ServeConnection();
      } else {
        PeerAddress = GetPeerAddress();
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
  ServerSocket.Release();
  AddLog(LogTimeStamp() + " POP3 Server Stopped");
}

void TPOP3SThread::ServeConnection() {
  EndOfConnection end_of_connection([this] { CloseClientSocket(); }, [this] { EndPOP3Session(); });
  BeginPOP3Session();
  guard_.WaitWhileStoreActive(timing_.store_poll);

  bool failed = false;
  std::string failure;
  try {
    MPOP3Session session(timing_.session, this);
    session.InitializeMailbox(*client_, UserName, Password, MailBoxDir);
    session.Authorization();
    AddLog(LogTimeStamp() + " Session opened for user " + UserName + PeerText());
    session.Transaction();
    session.Update();
    SendText(SignOff());  // a failed send is ignored
    // The client waits for the close: the log line and the teardown of a
    // large mailbox's records come after it.
    CloseClientSocket();
    AddLog(LogTimeStamp() + " Session closed for user " + UserName);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  end_of_connection.Run();
  // The session and its records are gone, and so is the list that the
  // window's message count read: the memory a large mailbox took goes back
  // to the system, so an idle server stays small.
  ReturnFreeMemory();
  if (failed) AddErrorLog(failure);
  if (!Terminated()) PauseUnlessStopped(timing_.pause_after_session);
}

void TPOP3SThread::Finish() {
  if (FatalException() != nullptr) {
    // Something other than a failure text ended the body. The connection
    // and the socket go, and the window still learns that the server ended.
    try {
      CloseClientSocket();
      ServerSocket.Release();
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
