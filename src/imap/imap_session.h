// ImapSession: the protocol engine for one IMAP4rev1 connection (RFC 3501)
// on INBOX, with LITERAL+ (RFC 7888), UIDPLUS's UID EXPUNGE (RFC 4315),
// UNSELECT (RFC 3691), SASL-IR (RFC 4959), ID (RFC 2971) and NAMESPACE
// (RFC 2342), ENABLE (RFC 5161) and IDLE (RFC 2177).
//
// The server runs one session per accepted connection on a thread of its
// own: Run() greets the client and serves commands until LOGOUT, after
// which the caller closes the connection. The session reads the mailbox
// only through its ImapMailboxView.
//
// States: not authenticated (CAPABILITY, NOOP, LOGOUT, ID, STARTTLS, LOGIN,
// AUTHENTICATE PLAIN), authenticated (adds IDLE, SELECT, EXAMINE, LIST, LSUB,
// STATUS, NAMESPACE, ENABLE, SUBSCRIBE and UNSUBSCRIBE of INBOX; CREATE,
// DELETE, RENAME and APPEND are refused NO), selected (adds CHECK, CLOSE,
// UNSELECT, EXPUNGE, SEARCH, FETCH, STORE and their UID forms; COPY is
// refused NO). A command of another state is
// answered BAD and says which state it needs.
//
// Every way out other than LOGOUT is thrown as MError, after which the
// caller closes without another reply:
//   "Recv Line Error."         the peer closed, the receive failed, or no
//                              command came within the autologout time (or
//                              no login within the login time); a "* BYE"
//                              is sent first for the time limits
//   "Recv Line Format Error."  a non-synchronising literal over the limit
//                              ("* BYE" with the reason first)
//   "SendString Error."        a reply could not be sent whole
//   "Auth Error."              the kMaxFailedLogins-th failed login
//   "TLS Handshake Error."     the handshake after STARTTLS failed
// A failure of the view inside a command answers that command NO with the
// view's text; the session goes on.
#ifndef HALDWICK_IMAP_IMAP_SESSION_H_
#define HALDWICK_IMAP_IMAP_SESSION_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/command_parser.h"
#include "imap/command_reader.h"
#include "imap/limits.h"
#include "imap/mailbox_view.h"
#include "platform/connection.h"
#include "platform/error.h"

namespace haldwick::imap {

// The time limits of one session. Tests shorten them.
struct ImapSessionTiming {
  std::chrono::milliseconds autologout = kAutologout;
  std::chrono::milliseconds login_time = kLoginTime;
  std::chrono::milliseconds failed_login_delay = kFailedLoginDelay;
};

// The server that runs a session, as the session sees it.
class ImapSessionHost {
 public:
  // A login that matched (for the log's opened-session line).
  virtual void LoggedIn(const std::string& user) = 0;
  // A login that did not match; `user` as the client sent it.
  virtual void LoginFailed(const std::string& user) = 0;
  // Waits `duration`, or less when the server is stopping.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // How a wait in IDLE ended.
  enum class IdleWait { kInput, kChanged, kTimedOut };
  // In IDLE: waits until the client's next bytes can be received, INBOX
  // changes (a store, another session's EXPUNGE or flags) or `timeout`
  // passes. A host without change notices answers kInput at once: the
  // session then just receives, and tells the changes after DONE.
  virtual IdleWait WaitInIdle(std::chrono::milliseconds timeout) {
    (void)timeout;
    return IdleWait::kInput;
  }

 protected:
  ~ImapSessionHost() = default;
};

// TLS on the session's connection, as for the POP3 session.
class ImapSessionTls {
 public:
  virtual bool CanStartTls() const = 0;
  virtual bool TlsActive() const = 0;
  // LOGIN and AUTHENTICATE are refused outside TLS.
  virtual bool TlsRequired() const = 0;
  // Runs the server handshake; throws "TLS Handshake Error.".
  virtual Connection& StartTls() = 0;

 protected:
  ~ImapSessionTls() = default;
};

class ImapSession {
 public:
  // Everything given must outlive the session; `tls` may be null (no
  // STARTTLS).
  ImapSession(Connection& connection, ImapSessionHost& host, ImapMailboxView& view,
              const std::string& user, const std::string& password,
              const ImapSessionTiming& timing = {}, ImapSessionTls* tls = nullptr);
  ~ImapSession();  // wipes the password it holds
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  void Run();

 private:
  enum State : unsigned { kNotAuthenticated = 1, kAuthenticated = 2, kSelected = 4 };
  using Handler = void (ImapSession::*)(const Command&, bool uid);
  struct CommandRow {
    const char* name;
    unsigned states;
    Handler handler;
    bool uid_form;  // also valid after UID
  };
  static const CommandRow kCommands[];

  // The next whole command's wire form; answers refused ones and
  // continuations on the way.
  std::string NextCommand();
  // The same; with `watch` (in IDLE) it returns nothing when the host says
  // INBOX changed before a whole command came.
  std::optional<std::string> NextCommandOrChange(bool watch);
  void Send(std::string_view text);
  // Ends the session with `text`: the dispatch loop lets it through.
  [[noreturn]] void End(ErrorText text);
  void Tagged(const Command& command, std::string_view status, std::string_view text);
  void Dispatch(std::string wire);

  // Handlers; each sends its untagged data and its tagged reply.
  void Capability(const Command& c, bool uid);
  void Noop(const Command& c, bool uid);
  void Logout(const Command& c, bool uid);
  void Id(const Command& c, bool uid);
  void StartTls(const Command& c, bool uid);
  void Login(const Command& c, bool uid);
  void Authenticate(const Command& c, bool uid);
  void Select(const Command& c, bool uid);
  void List(const Command& c, bool uid);
  void Status(const Command& c, bool uid);
  void Namespace(const Command& c, bool uid);
  void Enable(const Command& c, bool uid);
  void Idle(const Command& c, bool uid);
  void Subscribe(const Command& c, bool uid);
  void NotOffered(const Command& c, bool uid);
  void Check(const Command& c, bool uid);
  void Close(const Command& c, bool uid);
  void Unselect(const Command& c, bool uid);
  void Expunge(const Command& c, bool uid);
  void Search(const Command& c, bool uid);
  void Fetch(const Command& c, bool uid);
  void Store(const Command& c, bool uid);

  // Checks a login; on success enters the authenticated state and answers
  // OK, otherwise pauses, answers NO and counts the failure.
  void TryLogin(const Command& c, std::string_view user, std::string_view password);
  std::string CapabilityList() const;
  // Tells the client what changed in INBOX since its snapshot; expunges
  // only when `expunges` (RFC 3501 section 7.4.1).
  void Sync(bool expunges);
  // The snapshot indexes a sequence set or UID set names.
  std::vector<std::size_t> Selected(const Argument& set, bool uid);
  std::uint32_t LargestUid() const;
  // Removes the \Deleted messages (of `only`, if given) and answers EXPUNGE
  // for each when `tell`.
  void ExpungeDeleted(const std::vector<std::uint32_t>* only, bool tell);

  Connection* connection_;
  ImapSessionHost& host_;
  ImapMailboxView& view_;
  const std::string user_;
  std::string password_;
  const ImapSessionTiming timing_;
  ImapSessionTls* const tls_;

  CommandReader reader_;
  State state_ = kNotAuthenticated;
  bool read_only_ = false;
  bool logged_out_ = false;
  bool ending_ = false;  // the failure in flight ends the session
  int failed_logins_ = 0;
  std::chrono::steady_clock::time_point login_deadline_;
  std::vector<ViewMessage> snapshot_;  // message n is snapshot_[n - 1]
};

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_IMAP_SESSION_H_
