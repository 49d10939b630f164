// MPOP3Session: the protocol engine for one POP3 connection (a subset of
// RFC 1939, plus CAPA from RFC 2449 and STLS from RFC 2595).
//
// The server thread drives one session per accepted connection, each step
// only if the one before returned normally:
//
//   MPOP3Session session;
//   session.InitializeMailbox(connection, user, password, mail_box_dir);
//   session.Authorization();   // greeting .. "+OK" of a good login
//   session.Transaction();     // commands until QUIT (QUIT is not answered)
//   session.Update();          // deletes the marked messages
//   // the caller sends SignOff() and closes.
//
// Every failure is thrown as MError with one of these texts, after which the
// caller closes the connection without another reply:
//   "Mailbox Initialize Error."  the lists cannot be loaded or differ in length
//   "Auth Error."                QUIT before login, a password over 40 bytes,
//                                or the kMaxFailedLogins-th wrong password
//   "Recv Line Error."           the receive failed, the peer closed, no
//                                complete line came within the autologout
//                                time, or no login within the login time
//   "Recv Line Format Error."    data after the line's CR LF, or a line over
//                                kMaxCommandLineBytes
//   "SendString Error."          an authorization reply, or the "-ERR" to an
//                                unknown command, could not be sent whole; or
//                                any reply, once the client has taken none of
//                                it for the autologout time
//   "STAT Command Error." "LIST Command Error." "LIST Command(2) Error."
//   "RETR Command Error." "DELE Command Error." "NOOP Command Error."
//   "RSET Command Error." "TOP Command Error." "UIDL Command Error."
//   "UIDL Command(2) Error." "CAPA Command Error."
//                                any failure inside that command
//   "Update Error."              the update failed
//   "TLS Handshake Error."       the handshake after STLS failed (the server
//                                logged why)
// Any way out other than a returned Update leaves the mailbox as it was.
//
// A session runs on one thread; it shares nothing with other threads. It
// only sends and receives on the connection, which the caller owns and
// closes. Replies are built whole in memory and sent with one send each,
// except RETR's, which goes out a piece of kRetrPieceBytes at a time.
// It writes no log: what the server should know it reports to its host.
#ifndef HALDWICK_POP3_POP3_SESSION_H_
#define HALDWICK_POP3_POP3_SESSION_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mailbox/mail.h"
#include "mailbox/mailbox.h"
#include "platform/connection.h"
#include "pop3/limits.h"

namespace haldwick {

// The time limits of one session. Tests shorten them.
struct POP3SessionTiming {
  // How long the session waits for one complete command line, and how long a
  // reply may go without the client taking a byte of it.
  std::chrono::milliseconds autologout = kAutologout;
  // How long after the greeting a login may take.
  std::chrono::milliseconds login_time = kLoginTime;
  // The pause before the answer to a wrong password.
  std::chrono::milliseconds failed_login_delay = kFailedLoginDelay;
};

// The server that runs a session, as the session sees it. Called on the
// session's thread.
class POP3SessionHost {
 public:
  // A PASS that did not match; `user` is the name that was tried, as
  // received (the password is never passed on).
  virtual void LoginFailed(const std::string& user) = 0;
  // Waits `duration`, or less when the server is stopping.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // A list file of the mailbox cannot be opened: its path and the system's
  // reason. Returns once the user has been told; by default the notice
  // (OpenErrorNotice) is shown from this thread.
  virtual void ListUnreadable(const std::string& path, const std::string& reason);

 protected:
  ~POP3SessionHost() = default;
};

// TLS on the session's connection, as the session sees it. The server owns
// the TLS stream; the session only moves its sends and receives onto it.
class POP3SessionTls {
 public:
  // STLS may be offered: the server has a certificate and the connection is
  // not yet inside TLS.
  virtual bool CanStartTls() const = 0;
  // The connection is inside TLS (after STLS, or from the start on the TLS
  // port).
  virtual bool TlsActive() const = 0;
  // USER and PASS are refused outside TLS (a peer that is not a loopback
  // address, when the server requires TLS).
  virtual bool TlsRequired() const = 0;
  // Runs the server handshake over the connection and returns the stream to
  // use from now on. Throws "TLS Handshake Error." when it fails, after
  // logging why.
  virtual Connection& StartTls() = 0;

 protected:
  ~POP3SessionTls() = default;
};

// "+OK " + the application title + " signing off." CR LF: the last reply of
// a session, after QUIT.
std::string SignOff();

class MPOP3Session {
 public:
  // `host` and `tls`, when given, must outlive the session; without a host
  // failed logins are not reported and pauses are plain sleeps; without
  // `tls` there is no STLS.
  explicit MPOP3Session(const POP3SessionTiming& timing = {}, POP3SessionHost* host = nullptr,
                        POP3SessionTls* tls = nullptr);
  // Wipes the credentials it holds. Does not close the connection.
  ~MPOP3Session();
  MPOP3Session(const MPOP3Session&) = delete;
  MPOP3Session& operator=(const MPOP3Session&) = delete;

  // Keeps the four values and loads the mailbox (LoadMailbox). Sends
  // nothing, but sets the send timeout of `socket` to the autologout time.
  // `socket` must outlive the session. Throws "Mailbox Initialize
  // Error." (after the open-error notice when a list cannot be opened).
  void InitializeMailbox(Connection& socket, const std::string& user, const std::string& password,
                         const std::string& mailBoxDir);

  // Sends the greeting and runs the authorization state; returns once the
  // "+OK" of a matching USER and PASS has been sent. Each wrong password is
  // reported to the host and answered after the failed-login delay. After
  // STLS the state starts afresh inside TLS: a USER before it is forgotten.
  void Authorization();

  // Runs the transaction state; returns when the client sends QUIT, without
  // answering it.
  void Transaction();

  // Commits the lists without the marked messages, then removes their files
  // (CommitMailbox). When the lists cannot be committed nothing is removed,
  // "-ERR" is sent with the reason, the file and the system's words ("-ERR
  // MailBox2/FILENAMELIST.DAT: No space left on device"; a failed send is
  // ignored), and it throws "Update Error.".
  void Update();

  // Why the last failure happened, when the session knows more than its
  // text says ("the client closed the connection" for a "Recv Line Error."
  // at the peer's close); empty otherwise.
  const std::string& failure_reason() const { return failure_reason_; }
  // After a failed Update: that reason, for the log; empty when none is known.
  const std::string& update_failure() const { return update_failure_; }

  // The records of the open mailbox, message k + 1 at index k.
  const std::vector<MMail>& mails() const { return Mails; }
  // The lists as the session read them, and those records.
  const MailboxTable& table() const { return table_; }

 private:
  // One command line into Line, CR LF included; throws "Recv Line Error."
  // when none is complete within the autologout time or by `limit`.
  void RecvLine(
      std::chrono::steady_clock::time_point limit = std::chrono::steady_clock::time_point::max());
  // One send of the whole text; throws "SendString Error.".
  void SendString(std::string_view text);
  void SendErr();

  // Transaction handlers. Each reads its arguments from Line (the line as
  // received, CR LF removed) and sends exactly one reply.
  void StatCommand();
  void ListCommand();
  void ListCommand2();
  void RetrCommand();
  void DeleCommand();
  void NoopCommand();
  void RsetCommand();
  void TopCommand();
  void UidlCommand();
  void UidlCommand2();
  void CapaCommand();

  // PASS in the authorization state, for the name of the USER accepted
  // before it (nullptr: none). Sends the reply and wipes the line; true once
  // logged in. Throws "Auth Error." for a password over kMaxArgumentBytes
  // and at the kMaxFailedLogins-th wrong one.
  bool PassCommand(const std::string* offered_user, int* failed_logins);

  // The record named by the argument after the first 5 characters of Line,
  // or nullptr when there is no such message or it is marked. Sends
  // nothing: the handler answers.
  MMail* MessageArgument();

  void WipeLine();

  Connection* Socket = nullptr;
  std::string Line;
  std::string UserName;
  std::string Password;
  std::string MailBoxDir;
  // The lists as read, and the records that view them.
  MailboxTable table_;
  std::vector<MMail>& Mails;
  std::size_t Cursor = 0;

  const POP3SessionTiming timing_;
  POP3SessionHost* const host_;
  POP3SessionTls* const tls_;
  bool authorized_ = false;  // CAPA offers STLS only before login
  // Set when a send failed because the client stopped taking bytes; such a
  // failure ends the session as "SendString Error." whichever command sent.
  bool send_stalled_ = false;
  std::string failure_reason_;
  std::string update_failure_;
};

}  // namespace haldwick

#endif  // HALDWICK_POP3_POP3_SESSION_H_
