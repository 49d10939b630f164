#include "pop3/pop3_session.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <thread>

#include "mailbox/mailbox.h"
#include "platform/error.h"
#include "platform/notice.h"
#include "platform/secure_memory.h"
#include "platform/tls.h"
#include "pop3/number_argument.h"
#include "pop3/retr_reply.h"
#include "pop3/uidl_token.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

constexpr std::string_view kCrLf = "\r\n";

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Command words are matched without regard to case; `word` is upper case.
bool StartsWithWord(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(line[i]) != word[i]) return false;
  }
  return true;
}

bool IsWord(std::string_view line, std::string_view word) {
  return line.size() == word.size() && StartsWithWord(line, word);
}

// Constant time for equal lengths, so a wrong guess tells nothing about how
// much of it was right.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualInConstantTime(a.data(), b.data(), a.size());
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

// Wipes the bytes of a buffer that held a password when it goes out of scope.
class WipeOnExit {
 public:
  WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
  ~WipeOnExit() { WipeBytes(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace

std::string SignOff() { return std::string("+OK ") + kApplicationTitle + " signing off.\r\n"; }

MPOP3Session::MPOP3Session(const POP3SessionTiming& timing, POP3SessionHost* host,
                           POP3SessionTls* tls)
    : Mails(table_.mails),
      timing_(timing),
      host_(host),
      tls_(tls) {
  // Room for a whole short line, so that receiving PASS does not reallocate
  // and leave a copy of the password behind in freed memory.
  Line.reserve(2 * kReceiveBytes);
}

MPOP3Session::~MPOP3Session() {
  WipeLine();
  WipeBytes(Password.data(), Password.size());
}

void MPOP3Session::WipeLine() {
  // The whole buffer: an earlier, longer line may have left bytes past the
  // current end.
  Line.resize(Line.capacity());
  WipeBytes(Line.data(), Line.size());
  Line.clear();
}

void POP3SessionHost::ListUnreadable(const std::string& path, const std::string&) {
  ShowNotice(OpenErrorNotice(path));
}

void MPOP3Session::InitializeMailbox(Connection& socket, const std::string& user,
                                     const std::string& password, const std::string& mailBoxDir) {
  Socket = &socket;
  Socket->SetSendTimeout(timing_.autologout);
  UserName = user;
  Password = password;
  MailBoxDir = mailBoxDir;
  Relabel("Mailbox Initialize Error.", [&] {
    LoadMailboxTable(MailBoxDir, table_,
                [this](const std::string& path, const std::string& reason) {
                  if (host_ != nullptr) {
                    host_->ListUnreadable(path, reason);
                  } else {
                    ShowNotice(OpenErrorNotice(path));
                  }
                });
  });
}

void MPOP3Session::RecvLine(std::chrono::steady_clock::time_point limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = std::min(Clock::now() + timing_.autologout, limit);
  // Rounded up, so that a wait never ends before the deadline.
  auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()); };
  Line.clear();
  char buffer[kReceiveBytes];
  WipeOnExit wipe_buffer(buffer, sizeof(buffer));
  // A command nearly always comes in one receive, which waits the whole
  // autologout: the same timeout every time, so the connection need not
  // change it. Only the rest of a line that comes in pieces, and a line
  // before login, wait for what is left.
  std::chrono::milliseconds wait = deadline == limit ? left() : timing_.autologout;
  for (;;) {
    if (wait.count() <= 0) throw MError("Recv Line Error.");
    long got = Socket->Receive(buffer, sizeof(buffer), wait);
    // Inside TLS a close without the close alert is a close all the same.
    if (got == Connection::kClosed || got == TlsStream::kEndedWithoutAlert) {
      failure_reason_ = "the client closed the connection";
    }
    if (got <= 0) throw MError("Recv Line Error.");
    // A NUL byte cuts the chunk: nothing after it is part of the line.
    std::size_t size = static_cast<std::size_t>(got);
    const void* nul = std::memchr(buffer, '\0', size);
    if (nul != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
    Line.append(buffer, size);
    if (Line.size() > kMaxCommandLineBytes) throw MError("Recv Line Format Error.");
    std::size_t end = Line.find(kCrLf);
    if (end == std::string::npos) {  // a lone LF does not end a line
      wait = left();
      continue;
    }
    // One command per exchange: bytes after the CR LF mean the client did not
    // wait for the reply, and its next command would be lost.
    if (end + kCrLf.size() != Line.size()) throw MError("Recv Line Format Error.");
    return;
  }
}

void MPOP3Session::SendString(std::string_view text) {
  if (Socket->SendAll(text)) return;
  send_stalled_ = Socket->SendTimedOut();
  throw MError("SendString Error.");
}

void MPOP3Session::SendErr() { SendString("-ERR\r\n"); }

void MPOP3Session::Authorization() {
  const auto login_deadline = std::chrono::steady_clock::now() + timing_.login_time;
  SendString(std::string("+OK ") + kApplicationTitle + " starting.\r\n");
  std::string offered_user;
  bool user_accepted = false;
  int failed_logins = 0;
  for (;;) {
    RecvLine(login_deadline);
    Line.resize(Line.size() - kCrLf.size());
    const std::string_view line = Line;
    // Outside TLS a password must not cross the network: the client learns
    // why, and nothing it offered counts.
    const bool needs_tls = tls_ != nullptr && !tls_->TlsActive() && tls_->TlsRequired();
    if (needs_tls && (StartsWithWord(line, "USER ") || StartsWithWord(line, "PASS "))) {
      WipeLine();
      user_accepted = false;
      SendString("-ERR TLS required.\r\n");
    } else if (tls_ != nullptr && IsWord(line, "STLS") && tls_->TlsActive()) {
      // Already done: refused, and the state stays as it was.
      SendErr();
    } else if (tls_ != nullptr && IsWord(line, "STLS") && tls_->CanStartTls()) {
      // Anywhere in this state (RFC 2595 section 4), after a USER too.
      SendString("+OK Begin TLS negotiation\r\n");
      Socket = &tls_->StartTls();
      Socket->SetSendTimeout(timing_.autologout);
      // What came before TLS could have been injected on the way.
      offered_user.clear();
      user_accepted = false;
    } else if (StartsWithWord(line, "USER ")) {
      std::string_view argument = line.substr(5);
      if (argument.empty()) {
        SendString("-ERR Missing user name argumant.\r\n");
      } else if (argument.size() > kMaxArgumentBytes) {
        SendString("-ERR Too long user name.\r\n");
      } else {
        offered_user.assign(argument);
        user_accepted = true;
        SendString("+OK\r\n");
      }
    } else if (StartsWithWord(line, "PASS ")) {
      const bool logged_in = PassCommand(user_accepted ? &offered_user : nullptr, &failed_logins);
      user_accepted = false;
      if (logged_in) return;
    } else if (IsWord(line, "QUIT")) {
      SendString(SignOff());
      throw MError("Auth Error.");
    } else if (IsWord(line, "CAPA")) {
      CapaCommand();
    } else {
      user_accepted = false;
      SendErr();
    }
  }
}

bool MPOP3Session::PassCommand(const std::string* offered_user, int* failed_logins) {
  const std::string_view argument = std::string_view(Line).substr(5);
  enum class Outcome { kNoUser, kEmpty, kTooLong, kWrong, kLoggedIn } outcome;
  if (offered_user == nullptr) {
    outcome = Outcome::kNoUser;
  } else if (argument.empty()) {
    outcome = Outcome::kEmpty;
  } else if (argument.size() > kMaxArgumentBytes) {
    outcome = Outcome::kTooLong;
  } else if (SameBytes(*offered_user, UserName) && SameBytes(argument, Password)) {
    outcome = Outcome::kLoggedIn;
  } else {
    outcome = Outcome::kWrong;
  }
  WipeLine();  // the password is no longer needed
  switch (outcome) {
    case Outcome::kNoUser:
      SendString("-ERR Send USER first.\r\n");
      return false;
    case Outcome::kEmpty:
      SendString("-ERR Missing password argumant.\r\n");
      return false;
    case Outcome::kTooLong:
      SendString("-ERR Too long password.\r\n");
      throw MError("Auth Error.");
    case Outcome::kWrong:
      // Every guess costs the guesser time, and a few end the session.
      if (host_ != nullptr) {
        host_->LoginFailed(*offered_user);
        host_->Pause(timing_.failed_login_delay);
      } else {
        std::this_thread::sleep_for(timing_.failed_login_delay);
      }
      SendString("-ERR Authentication failure.\r\n");
      if (++*failed_logins >= kMaxFailedLogins) throw MError("Auth Error.");
      return false;
    case Outcome::kLoggedIn:
      SendString("+OK\r\n");
      authorized_ = true;
      return true;
  }
  return false;
}

void MPOP3Session::Transaction() {
  enum class Match { kWholeLine, kPrefix };
  struct Row {
    std::string_view word;
    Match match;
    void (MPOP3Session::*handler)();  // nullptr: QUIT, which ends the state
    ErrorText failure;
  };
  // In match order: the whole-line words come before the prefixes, so that
  // "LIST" and "UIDL" alone are not taken for "LIST " and "UIDL ".
  static constexpr Row kRows[] = {
      {"STAT", Match::kWholeLine, &MPOP3Session::StatCommand, "STAT Command Error."},
      {"LIST", Match::kWholeLine, &MPOP3Session::ListCommand, "LIST Command Error."},
      {"NOOP", Match::kWholeLine, &MPOP3Session::NoopCommand, "NOOP Command Error."},
      {"RSET", Match::kWholeLine, &MPOP3Session::RsetCommand, "RSET Command Error."},
      {"UIDL", Match::kWholeLine, &MPOP3Session::UidlCommand, "UIDL Command Error."},
      {"LIST ", Match::kPrefix, &MPOP3Session::ListCommand2, "LIST Command(2) Error."},
      {"RETR ", Match::kPrefix, &MPOP3Session::RetrCommand, "RETR Command Error."},
      {"DELE ", Match::kPrefix, &MPOP3Session::DeleCommand, "DELE Command Error."},
      {"TOP ", Match::kPrefix, &MPOP3Session::TopCommand, "TOP Command Error."},
      {"UIDL ", Match::kPrefix, &MPOP3Session::UidlCommand2, "UIDL Command(2) Error."},
      {"QUIT", Match::kWholeLine, nullptr, "QUIT"},
      {"CAPA", Match::kWholeLine, &MPOP3Session::CapaCommand, "CAPA Command Error."},
  };
  for (;;) {
    RecvLine();
    Line.resize(Line.size() - kCrLf.size());
    const Row* found = nullptr;
    for (const Row& row : kRows) {
      if (row.match == Match::kWholeLine ? IsWord(Line, row.word)
                                         : StartsWithWord(Line, row.word)) {
        found = &row;
        break;
      }
    }
    if (found == nullptr) {
      SendErr();
      continue;
    }
    if (found->handler == nullptr) return;
    // The one place where a failure inside a command becomes the command's
    // own text ("GetSize Error." inside STAT leaves as "STAT Command Error.").
    // A client that stopped taking the reply is a fault of the connection,
    // not of the command, and keeps the send's own text.
    try {
      (this->*(found->handler))();
    } catch (const std::exception&) {
      if (send_stalled_) throw MError("SendString Error.");
      throw MError(found->failure);
    }
  }
}

void MPOP3Session::Update() {
  try {
    CommitMailbox(MailBoxDir, Mails, ProcessCrashPoint(), &update_failure_);
  } catch (const std::exception&) {
    // The client must not take the silence for a sign-off and believe its
    // messages gone: they are all still there. The reply says why.
    try {
      SendString(update_failure_.empty() ? "-ERR\r\n" : "-ERR " + update_failure_ + "\r\n");
    } catch (const std::exception&) {
    }
    throw MError("Update Error.");
  }
}

MMail* MPOP3Session::MessageArgument() {
  std::int32_t number = NumberArgument(std::string_view(Line).substr(5), 0);
  if (number < 1 || static_cast<std::size_t>(number) > Mails.size()) return nullptr;
  MMail& mail = Mails[static_cast<std::size_t>(number) - 1];
  return mail.Deleted ? nullptr : &mail;
}

void MPOP3Session::StatCommand() {
  std::int32_t count = 0;
  // A 64-bit total: the sum of 32-bit sizes can pass 2^31, and the client
  // must see the true octet count rather than a wrapped negative one.
  std::int64_t total = 0;
  MeasureSizes(Mails);
  for (Cursor = 0; Cursor < Mails.size(); ++Cursor) {
    MMail& mail = Mails[Cursor];
    if (mail.Deleted) continue;
    ++count;
    total += mail.GetSize();
  }
  std::string reply = "+OK ";
  AppendNumber(reply, count);
  reply.push_back(' ');
  AppendNumber(reply, total);
  reply.append(kCrLf);
  SendString(reply);
}

void MPOP3Session::ListCommand() {
  std::string reply;
  // Number, blank, size and CR LF: 16 bytes hold most lines of a large
  // mailbox (the rest grow the reply), which a reserve by the longest line
  // would leave a third unused.
  reply.reserve(8 + 16 * Mails.size());
  reply.append("+OK\r\n");
  MeasureSizes(Mails);
  for (Cursor = 0; Cursor < Mails.size(); ++Cursor) {
    MMail& mail = Mails[Cursor];
    if (mail.Deleted) continue;
    AppendNumber(reply, Cursor + 1);
    reply.push_back(' ');
    AppendNumber(reply, mail.GetSize());
    reply.append(kCrLf);
  }
  reply.append(".\r\n");
  SendString(reply);
}

void MPOP3Session::ListCommand2() {
  MMail* mail = MessageArgument();
  if (mail == nullptr) return SendErr();
  std::string reply = "+OK ";
  AppendNumber(reply, mail - Mails.data() + 1);
  reply.push_back(' ');
  AppendNumber(reply, mail->GetSize());
  reply.append(kCrLf);
  SendString(reply);
}

void MPOP3Session::RetrCommand() {
  MMail* mail = MessageArgument();
  if (mail == nullptr) return SendErr();
  // Messages are stored already dot-stuffed and ending in the terminator
  // line, so the stored text goes out unchanged, a piece at a time.
  SendRetrReply(*mail, [this](std::string_view piece) { SendString(piece); });
}

void MPOP3Session::DeleCommand() {
  MMail* mail = MessageArgument();
  if (mail == nullptr) return SendErr();
  mail->Deleted = true;
  SendString("+OK\r\n");
}

void MPOP3Session::NoopCommand() { SendString("+OK\r\n"); }

void MPOP3Session::RsetCommand() {
  for (Cursor = 0; Cursor < Mails.size(); ++Cursor) Mails[Cursor].Deleted = false;
  SendString("+OK\r\n");
}

void MPOP3Session::TopCommand() {
  const std::string_view rest = std::string_view(Line).substr(4);
  const std::size_t blank = rest.find(' ');
  if (blank == std::string_view::npos || blank == 0) return SendErr();
  const std::int32_t m = NumberArgument(rest.substr(0, blank), -1);
  if (m < 1 || static_cast<std::size_t>(m) > Mails.size() ||
      Mails[static_cast<std::size_t>(m) - 1].Deleted) {
    return SendErr();
  }
  const std::int32_t n = NumberArgument(rest.substr(blank + 1), -1);
  if (n < 0) return SendErr();
  SendString(TopReply(Mails[static_cast<std::size_t>(m) - 1], n));
}

void MPOP3Session::UidlCommand() {
  std::string reply;
  reply.reserve(8 + 24 * Mails.size());
  reply.append("+OK\r\n");
  for (Cursor = 0; Cursor < Mails.size(); ++Cursor) {
    const MMail& mail = Mails[Cursor];
    if (mail.Deleted) continue;
    AppendNumber(reply, Cursor + 1);
    reply.push_back(' ');
    if (IsUniqueIdForm(mail.Uidl)) {
      reply.append(mail.Uidl);
    } else {
      reply.append(UidlToken(mail.Uidl));
    }
    reply.append(kCrLf);
  }
  reply.append(".\r\n");
  SendString(reply);
}

void MPOP3Session::UidlCommand2() {
  MMail* mail = MessageArgument();
  if (mail == nullptr) return SendErr();
  std::string reply = "+OK ";
  AppendNumber(reply, mail - Mails.data() + 1);
  reply.push_back(' ');
  reply.append(UidlToken(mail->Uidl));
  reply.append(kCrLf);
  SendString(reply);
}

void MPOP3Session::CapaCommand() {
  // Only what is really there: no PIPELINING (a second command in the same
  // packet ends the session), no SASL; STLS only while it can be given.
  const bool stls = !authorized_ && tls_ != nullptr && !tls_->TlsActive() && tls_->CanStartTls();
  SendString(std::string("+OK\r\n") + (stls ? "STLS\r\n" : "") + "USER\r\nTOP\r\nUIDL\r\n" +
             "IMPLEMENTATION " + kApplicationTitle + "\r\n.\r\n");
}

}  // namespace haldwick
