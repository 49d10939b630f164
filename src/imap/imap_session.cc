/*
 * Answers one IMAP client on one connection, with INBOX as the only mailbox. Run sends the
 * greeting, then passes each line from NextCommand to Dispatch, which parses it, finds its row in
 * kCommands, checks the session state and calls the handler. Handlers reply through Send and
 * Tagged, and refuse by throwing BadCommand or RefusedCommand, which Dispatch turns into BAD or
 * NO. While INBOX is selected, snapshot_ holds the messages as the client knows them: sequence
 * numbers are positions in it, so it may change only together with what is sent, and Sync does
 * both. A failure that must end the session sets ending_, so that Dispatch lets the exception out
 * of Run.
 */
#include "imap/imap_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "imap/body_section.h"
#include "imap/imap_date.h"
#include "imap/message_text.h"
#include "imap/search.h"
#include "imap/sequence_set.h"
#include "platform/error.h"
#include "platform/secure_memory.h"
#include "product/application_title.h"

namespace haldwick::imap {

namespace {

// A command whose arguments do not fit its grammar: answered BAD with the
// text.
struct BadCommand {
  // Written without its full stop, which Dispatch adds.
  std::string text;
};

// A command that is well formed but cannot be done: answered NO.
struct RefusedCommand {
  // May open with a response code in brackets, such as [READ-ONLY], which then follows directly
  // after NO. Dispatch adds the full stop here too.
  std::string text;
};

// The sizes are compared first because one size serves for both buffers; without that the
// comparison could read past the end of the shorter one.
bool SameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualInConstantTime(a.data(), b.data(), a.size());
}

// Growing to the full capacity first lets the wipe reach bytes left behind by an earlier, longer
// value, and a resize up to the capacity does not reallocate.
void WipeString(std::string& s) {
  s.resize(s.capacity());
  WipeBytes(s.data(), s.size());
  s.clear();
}

// `what` completes the error text, as in "AUTHENTICATE needs a mechanism". The reference points
// into the command and lives no longer than it.
const Argument& Arg(const Command& c, std::size_t i, const char* what) {
  if (i >= c.arguments.size()) throw BadCommand{c.name + " needs " + what};
  return c.arguments[i];
}

// Requires exactly `count` arguments from position `first` on. The min keeps the unsigned
// subtraction from wrapping: with one argument and `first` 2 it gives 1 - 1 = 0, not a huge
// number. Handlers index c.arguments unchecked after this call, so it has to come first.
void ArgumentCount(const Command& c, std::size_t first, std::size_t count) {
  if (c.arguments.size() - std::min(first, c.arguments.size()) != count) {
    throw BadCommand{count == 0 ? c.name + " takes no arguments"
                                : c.name + " takes " + std::to_string(count) +
                                      (count == 1 ? " argument" : " arguments")};
  }
}

// The name INBOX is matched in any case, so "inbox" and "Inbox" are the same mailbox.
bool IsInbox(const Argument& a) { return a.IsAString() && AsciiUpper(a.text) == "INBOX"; }

// LIST's pattern against a mailbox name: "*" and "%" match any run of
// characters ("%" not the separator "/").
bool PatternMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  // The wildcard takes the first k characters of the name, from none up to all of them, and the
  // rest of the pattern is tried on what is left.
  if (pattern[0] == '*' || pattern[0] == '%') {
    for (std::size_t k = 0; k <= name.size(); ++k) {
      if (PatternMatches(pattern.substr(1), name.substr(k))) return true;
      // The cut just before a "/" has been tried by now, and going further would let "%" swallow
      // the separator. So "%" matches "INBOX", but on "A/B" it stops at k = 1 and fails.
      if (k < name.size() && pattern[0] == '%' && name[k] == '/') break;
    }
    return false;
  }
  return !name.empty() && pattern[0] == name[0] &&
         PatternMatches(pattern.substr(1), name.substr(1));
}

// The order of the kinds matters: Fetch loads the message text for kEnvelope and each kind after
// it, while the four before it are answered from the snapshot.
struct FetchItem {
  enum Kind {
    kFlags,
    kUid,
    kInternalDate,
    kSize,
    kEnvelope,
    kBodyStructure,
    kBody,
    kSection,
    kRfc822,
    kRfc822Header,
    kRfc822Text,
  } kind;
  // Filled in for kSection; the other kinds leave it empty.
  BodySection section;
};

// Appends one item or throws. Whole names are tried first, so a bare BODY is found in the table
// and only the forms with a bracket go to the section parser.
void AddFetchItem(const Argument& a, std::vector<FetchItem>* items) {
  if (!a.IsAtom()) throw BadCommand{"FETCH items are names such as FLAGS or BODY[]"};
  std::string word = a.Keyword();
  struct Named {
    const char* name;
    FetchItem::Kind kind;
  };
  static constexpr Named kNamed[] = {
      {"FLAGS", FetchItem::kFlags},
      {"UID", FetchItem::kUid},
      {"INTERNALDATE", FetchItem::kInternalDate},
      {"RFC822.SIZE", FetchItem::kSize},
      {"ENVELOPE", FetchItem::kEnvelope},
      {"BODYSTRUCTURE", FetchItem::kBodyStructure},
      {"BODY", FetchItem::kBody},
      {"RFC822", FetchItem::kRfc822},
      {"RFC822.HEADER", FetchItem::kRfc822Header},
      {"RFC822.TEXT", FetchItem::kRfc822Text},
  };
  for (const Named& n : kNamed) {
    if (word == n.name) {
      items->push_back({n.kind, {}});
      return;
    }
  }
  if (word.starts_with("BODY[") || word.starts_with("BODY.PEEK[")) {
    std::string error;
    // The parser gets the text as the client wrote it, not the keyword form used for the lookups,
    // and supplies the words of the BAD answer if it fails.
    std::optional<BodySection> section = ParseBodySection(a.text, &error);
    if (!section) throw BadCommand{error};
    items->push_back({FetchItem::kSection, std::move(*section)});
    return;
  }
  throw BadCommand{"Unknown FETCH item \"" + a.text + "\""};
}

// ALL, FAST and FULL count only as the whole argument. Inside a list they reach AddFetchItem,
// which knows no such names and answers BAD.
std::vector<FetchItem> FetchItems(const Argument& a) {
  std::vector<FetchItem> items;
  std::string word = a.Keyword();
  auto add = [&](std::initializer_list<FetchItem::Kind> kinds) {
    for (FetchItem::Kind k : kinds) items.push_back({k, {}});
  };
  if (word == "ALL") {
    add({FetchItem::kFlags, FetchItem::kInternalDate, FetchItem::kSize, FetchItem::kEnvelope});
  } else if (word == "FAST") {
    add({FetchItem::kFlags, FetchItem::kInternalDate, FetchItem::kSize});
  } else if (word == "FULL") {
    add({FetchItem::kFlags, FetchItem::kInternalDate, FetchItem::kSize, FetchItem::kEnvelope,
         FetchItem::kBody});
  } else if (a.IsList()) {
    if (a.items.empty()) throw BadCommand{"FETCH needs at least one item"};
    for (const Argument& item : a.items) AddFetchItem(item, &items);
  } else {
    AddFetchItem(a, &items);
  }
  return items;
}

// The count in front is in bytes, so the text may hold quotes and line breaks without any
// escaping: "hello" becomes {5}, a line break and hello.
std::string Literal(std::string_view text) {
  return "{" + std::to_string(text.size()) + "}\r\n" + std::string(text);
}

// \Recent is left out since a client cannot store it. Select uses this text for both the FLAGS and
// the PERMANENTFLAGS line.
const char kSystemFlags[] = "\\Answered \\Flagged \\Deleted \\Seen \\Draft";

}  // namespace

// Each row holds the name, the states that admit the command as a bit mask, the handler, and
// whether a UID form exists. Names that share a handler are told apart there by c.name, as with
// SELECT and EXAMINE. Commands that are not offered still have rows, so that the client gets a NO
// with a reason instead of "Unknown command".
const ImapSession::CommandRow ImapSession::kCommands[] = {
    {"CAPABILITY", kNotAuthenticated | kAuthenticated | kSelected, &ImapSession::Capability, false},
    {"NOOP", kNotAuthenticated | kAuthenticated | kSelected, &ImapSession::Noop, false},
    {"LOGOUT", kNotAuthenticated | kAuthenticated | kSelected, &ImapSession::Logout, false},
    {"ID", kNotAuthenticated | kAuthenticated | kSelected, &ImapSession::Id, false},
    {"STARTTLS", kNotAuthenticated, &ImapSession::StartTls, false},
    {"LOGIN", kNotAuthenticated, &ImapSession::Login, false},
    {"AUTHENTICATE", kNotAuthenticated, &ImapSession::Authenticate, false},
    {"SELECT", kAuthenticated | kSelected, &ImapSession::Select, false},
    {"EXAMINE", kAuthenticated | kSelected, &ImapSession::Select, false},
    {"LIST", kAuthenticated | kSelected, &ImapSession::List, false},
    {"LSUB", kAuthenticated | kSelected, &ImapSession::List, false},
    {"STATUS", kAuthenticated | kSelected, &ImapSession::Status, false},
    {"NAMESPACE", kAuthenticated | kSelected, &ImapSession::Namespace, false},
    {"ENABLE", kAuthenticated | kSelected, &ImapSession::Enable, false},
    {"IDLE", kAuthenticated | kSelected, &ImapSession::Idle, false},
    {"SUBSCRIBE", kAuthenticated | kSelected, &ImapSession::Subscribe, false},
    {"UNSUBSCRIBE", kAuthenticated | kSelected, &ImapSession::Subscribe, false},
    {"CREATE", kAuthenticated | kSelected, &ImapSession::NotOffered, false},
    {"DELETE", kAuthenticated | kSelected, &ImapSession::NotOffered, false},
    {"RENAME", kAuthenticated | kSelected, &ImapSession::NotOffered, false},
    {"APPEND", kAuthenticated | kSelected, &ImapSession::NotOffered, false},
    {"CHECK", kSelected, &ImapSession::Check, false},
    {"CLOSE", kSelected, &ImapSession::Close, false},
    {"UNSELECT", kSelected, &ImapSession::Unselect, false},
    {"EXPUNGE", kSelected, &ImapSession::Expunge, true},
    {"SEARCH", kSelected, &ImapSession::Search, true},
    {"FETCH", kSelected, &ImapSession::Fetch, true},
    {"STORE", kSelected, &ImapSession::Store, true},
    {"COPY", kSelected, &ImapSession::NotOffered, true},
};

// The connection is held by pointer because StartTls puts another one in its place. `tls` may be
// null, and the session then neither offers nor requires TLS.
ImapSession::ImapSession(Connection& connection, ImapSessionHost& host, ImapMailboxView& view,
                         const std::string& user, const std::string& password,
                         const ImapSessionTiming& timing, ImapSessionTls* tls)
    : connection_(&connection),
      host_(host),
      view_(view),
      user_(user),
      password_(password),
      timing_(timing),
      tls_(tls) {}

// Clears the session's own copy of the password; the string the caller passed in is const and
// stays as it was.
ImapSession::~ImapSession() { WipeString(password_); }

// Code after a Send runs only if the text went out, as a failure throws through End. The BYE lines
// for timeouts and failed logins call SendAll directly, so that a failed send there does not
// replace the text given to End.
void ImapSession::Send(std::string_view text) {
  if (connection_->SendAll(text)) return;
  End("SendString Error.");
}

// Never returns. ending_ has to be set before the throw: Dispatch also catches failures of the
// mailbox, and without the mark it would answer NO and carry on with a dead session.
void ImapSession::End(ErrorText text) {
  ending_ = true;
  throw MError(text);
}

// Sends the line that completes a command. It repeats the client's tag, by which the client
// matches answer and command, so untagged data belonging to the command must be sent before it.
void ImapSession::Tagged(const Command& command, std::string_view status, std::string_view text) {
  Send(command.tag + " " + std::string(status) + " " + std::string(text) + "\r\n");
}

// Built anew for each use because it depends on the state and on TLS. Before login, required but
// inactive TLS yields LOGINDISABLED in place of AUTH=PLAIN SASL-IR; where TLS is merely possible,
// STARTTLS and AUTH=PLAIN are both listed. After login none of these appear.
std::string ImapSession::CapabilityList() const {
  std::string list = "IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE";
  if (state_ == kNotAuthenticated) {
    bool tls_active = tls_ != nullptr && tls_->TlsActive();
    if (tls_ != nullptr && tls_->CanStartTls() && !tls_active) list += " STARTTLS";
    if (tls_ != nullptr && tls_->TlsRequired() && !tls_active) {
      list += " LOGINDISABLED";
    } else {
      list += " AUTH=PLAIN SASL-IR";
    }
  }
  return list;
}

// Returns normally only after LOGOUT; every other end of the session leaves as an exception.
void ImapSession::Run() {
  connection_->SetSendTimeout(timing_.autologout);
  // Fixed once for the whole session, so neither failed logins nor STARTTLS win the client more
  // time.
  login_deadline_ = std::chrono::steady_clock::now() + timing_.login_time;
  Send("* OK [CAPABILITY " + CapabilityList() + "] " + kApplicationTitle + " starting.\r\n");
  while (!logged_out_) Dispatch(NextCommand());
}

// There is always a value to dereference, since only a watching call returns nullopt.
std::string ImapSession::NextCommand() { return *NextCommandOrChange(false); }

// Returns the next complete line, or nullopt if `watch` is set and the host reports a change in
// the mailbox. The reader is asked before the network, so commands that arrived together are
// served one after another without waiting for more input.
std::optional<std::string> ImapSession::NextCommandOrChange(bool watch) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    switch (reader_.Next()) {
      case CommandReader::Outcome::kCommand:
        return reader_.TakeCommand();
      case CommandReader::Outcome::kContinuation:
        // A client that announced a literal holds it back until this line arrives, so without it
        // both sides would wait.
        Send("+ Ready for literal data.\r\n");
        continue;
      case CommandReader::Outcome::kRefused:
        // Only this one command is lost; the reader can go on with the next line.
        Send(reader_.refused_tag() + " BAD " + reader_.refusal() + ".\r\n");
        continue;
      case CommandReader::Outcome::kFatal:
        Send("* BYE " + reader_.refusal() + ".\r\n");
        // The case needs no break, as End throws.
        End("Recv Line Format Error.");
      case CommandReader::Outcome::kNeedMore:
        break;
    }
    // A fresh allowance for each receive: once logged in, only silence counts towards the
    // autologout, not the length of the session.
    std::chrono::milliseconds wait = timing_.autologout;
    if (state_ == kNotAuthenticated) {
      // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of counting as nothing. Once the
      // deadline has passed the result is zero or negative, which is taken below as a timeout
      // without receiving.
      wait = std::min(wait,
                      std::chrono::ceil<std::chrono::milliseconds>(login_deadline_ - Clock::now()));
    }
    // Waits for a change and for input at the same time, which a plain receive cannot do. On
    // kInput the receive below picks up what has arrived.
    if (watch && wait.count() > 0) {
      switch (host_.WaitInIdle(wait)) {
        case ImapSessionHost::IdleWait::kChanged:
          return std::nullopt;
        case ImapSessionHost::IdleWait::kTimedOut:
          // The break leaves only the inner switch; the zero wait is what leads to the timeout
          // answer below.
          wait = std::chrono::milliseconds(0);
          break;
        case ImapSessionHost::IdleWait::kInput:
          break;
      }
    }
    char buffer[kReceiveBytes];
    long got = wait.count() > 0 ? connection_->Receive(buffer, sizeof buffer, wait)
                                : Connection::kTimedOut;
    if (got == Connection::kTimedOut) {
      connection_->SendAll(state_ == kNotAuthenticated
                               ? "* BYE No login in time.\r\n"
                               : "* BYE Autologout; idle for too long.\r\n");
      End("Recv Line Error.");
    }
    if (got <= 0) End("Recv Line Error.");
    reader_.Add(std::string_view(buffer, static_cast<std::size_t>(got)));
    // These bytes may be a LOGIN line, so they are cleared as soon as the reader has them and do
    // not linger on the stack.
    WipeBytes(buffer, static_cast<std::size_t>(got));
  }
}

// Runs one command and answers it. `wire` is taken by value so that the line can be wiped here
// once it is done with.
void ImapSession::Dispatch(std::string wire) {
  ParseResult parse = ParseCommand(wire);
  // A LOGIN or AUTHENTICATE carries a password: its copies are wiped once
  // it has been answered, however that ends.
  struct Wipe {
    // The destructor runs on each way out, returns and exceptions alike. `wipe` is declared after
    // `parse`, so both objects it refers to still exist at that point.
    std::string& wire;
    ParseResult& parse;
    ~Wipe() {
      if (!parse.command ||
          (parse.command->name != "LOGIN" && parse.command->name != "AUTHENTICATE")) {
        return;
      }
      WipeString(wire);
      for (Argument& a : parse.command->arguments) WipeString(a.text);
    }
  } wipe{wire, parse};
  if (!parse.command) {
    Send(parse.tag + " BAD " + parse.error + ".\r\n");
    return;
  }
  Command& command = *parse.command;
  bool uid = false;
  if (command.name == "UID") {
    if (command.arguments.empty() || !command.arguments[0].IsAtom()) {
      Tagged(command, "BAD", "UID needs a command: FETCH, STORE, SEARCH or EXPUNGE.");
      return;
    }
    uid = true;
    // "UID FETCH 1:5 FLAGS" turns into FETCH with the arguments 1:5 and FLAGS, so a handler finds
    // its arguments at the same positions in both forms. The name must be read before the erase,
    // which removes the argument it comes from.
    command.name = command.arguments[0].Keyword();
    command.arguments.erase(command.arguments.begin());
  }
  const CommandRow* row = nullptr;
  for (const CommandRow& r : kCommands) {
    if (command.name == r.name) row = &r;
  }
  // A known command without a UID form, as in "UID NOOP", is answered like an unknown one.
  if (row == nullptr || (uid && !row->uid_form)) {
    Tagged(command, "BAD",
           "Unknown command \"" + (uid ? "UID " : std::string()) + command.name + "\".");
    return;
  }
  // The text is chosen by what stands in the way: no login yet, a command meant for before the
  // login, or else no mailbox selected.
  if ((row->states & state_) == 0) {
    Tagged(command, "BAD",
           command.name + (state_ == kNotAuthenticated        ? " is valid only after LOGIN."
                           : row->states == kNotAuthenticated ? " is valid only before logging in."
                                                              : " is valid only once INBOX is "
                                                                "selected."));
    return;
  }
  // Untagged data that a handler sent before throwing stands; the catch adds only the tagged line
  // that closes the command.
  try {
    (this->*row->handler)(command, uid);
  } catch (const BadCommand& bad) {
    Tagged(command, "BAD", bad.text + ".");
  } catch (const RefusedCommand& refused) {
    Tagged(command, "NO", refused.text + ".");
  } catch (const std::exception& e) {
    // A failure of the connection or of the login ends the session; one of
    // the mailbox fails only this command.
    if (ending_) throw;
    Tagged(command, "NO", command.name + " failed: " + e.what());
  }
  // Bytes sent in the clear after STARTTLS are never read.
  if (row->handler == &ImapSession::StartTls && tls_ != nullptr && tls_->TlsActive()) {
    // Such bytes may have come in the same receive as STARTTLS and already sit in the reader. If
    // kept, they would run as commands as though they had arrived through TLS.
    reader_.DiscardPending();
  }
}

void ImapSession::Capability(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  Send("* CAPABILITY " + CapabilityList() + "\r\n");
  Tagged(c, "OK", "CAPABILITY completed.");
}

// Clients poll with NOOP, so the news has to go out before the tagged OK.
void ImapSession::Noop(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  if (state_ == kSelected) Sync(true);
  Tagged(c, "OK", "NOOP completed.");
}

// BYE goes out before the tagged OK, as the protocol asks. Run sees logged_out_ and stops without
// an exception.
void ImapSession::Logout(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  Send(std::string("* BYE ") + kApplicationTitle + " signing off.\r\n");
  Tagged(c, "OK", "LOGOUT completed.");
  logged_out_ = true;
}

// What the client says about itself is checked for its outer form only and not used.
void ImapSession::Id(const Command& c, bool) {
  ArgumentCount(c, 0, 1);
  const Argument& a = c.arguments[0];
  if (!(a.IsList() || (a.IsAtom() && a.Keyword() == "NIL"))) {
    throw BadCommand{"ID takes a list of field and value pairs, or NIL"};
  }
  Send(std::string("* ID (\"name\" \"") + kApplicationTitle + "\")\r\n");
  Tagged(c, "OK", "ID completed.");
}

void ImapSession::StartTls(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  if (tls_ == nullptr || !tls_->CanStartTls() || tls_->TlsActive()) {
    throw BadCommand{"STARTTLS is not offered on this connection"};
  }
  // Sent in the clear and before the handshake, because the client begins the handshake on reading
  // this line.
  Tagged(c, "OK", "Begin TLS negotiation now.");
  try {
    connection_ = &tls_->StartTls();
  } catch (...) {
    // The OK is already out, so after a failed handshake there is no stream left on which to
    // answer NO; the mark makes Dispatch pass the exception on.
    ending_ = true;
    throw;
  }
  // This is a different connection object, so the timeout set in Run has to be set on it again.
  connection_->SetSendTimeout(timing_.autologout);
}

// Only the form is checked here; TryLogin holds the TLS rule that LOGIN shares with AUTHENTICATE.
void ImapSession::Login(const Command& c, bool) {
  ArgumentCount(c, 0, 2);
  const Argument& user = c.arguments[0];
  const Argument& password = c.arguments[1];
  if (!user.IsAString() || !password.IsAString()) {
    throw BadCommand{"LOGIN takes a user name and a password"};
  }
  TryLogin(c, user.text, password.text);
}

void ImapSession::Authenticate(const Command& c, bool) {
  const Argument& mechanism = Arg(c, 0, "a mechanism");
  if (mechanism.Keyword() != "PLAIN" || c.arguments.size() > 2) {
    throw RefusedCommand{"Only AUTHENTICATE PLAIN is offered"};
  }
  // TryLogin tests this as well, but here it comes before the "+" prompt, so a client is not asked
  // for its password over an unencrypted connection.
  if (tls_ != nullptr && tls_->TlsRequired() && !tls_->TlsActive()) {
    throw RefusedCommand{"[PRIVACYREQUIRED] TLS required: send STARTTLS first"};
  }
  std::string response;
  if (c.arguments.size() == 2) {
    response = c.arguments[1].text;  // SASL-IR
  } else {
    Send("+ \r\n");
    // The answer is read like a command line, so the login deadline covers it too. It is not
    // parsed as a command.
    response = NextCommand();
  }
  if (response == "*") {
    WipeString(response);
    throw BadCommand{"Authentication cancelled"};
  }
  // With SASL-IR a lone "=" stands for an empty response. It then fails the search for the two
  // NULs below and is answered BAD.
  std::string decoded = response == "=" ? "" : DecodeBase64(response);
  WipeString(response);
  std::size_t first = decoded.find('\0');
  // For NUL "user" NUL "pw", first is 0 and second is 5: the authzid is empty, the user is the 4
  // bytes from 1 and the password starts at 6. If the first NUL is missing, second becomes npos as
  // well, so one test covers both cases.
  std::size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
  if (second == std::string::npos) {
    WipeString(decoded);
    throw BadCommand{"Invalid PLAIN response: it is base64 of authzid NUL user NUL password"};
  }
  // The three views point into `decoded`, which therefore must not be wiped until TryLogin is done
  // with them.
  std::string_view authzid = std::string_view(decoded).substr(0, first);
  std::string_view user = std::string_view(decoded).substr(first + 1, second - first - 1);
  std::string_view password = std::string_view(decoded).substr(second + 1);
  if (!authzid.empty() && authzid != user) {
    WipeString(decoded);
    throw RefusedCommand{"[AUTHORIZATIONFAILED] Logging in as another user is not offered"};
  }
  try {
    // TryLogin throws after too many failures or a failed send, hence the wipe on both ways out.
    TryLogin(c, user, password);
  } catch (...) {
    WipeString(decoded);
    throw;
  }
  WipeString(decoded);
}

// Returns normally after a wrong password too, with the NO already sent; only the state tells
// success from failure. It throws when TLS is missing or the session has to end.
void ImapSession::TryLogin(const Command& c, std::string_view user, std::string_view password) {
  if (tls_ != nullptr && tls_->TlsRequired() && !tls_->TlsActive()) {
    throw RefusedCommand{"[PRIVACYREQUIRED] TLS required: send STARTTLS first"};
  }
  if (SameBytes(user, user_) && SameBytes(password, password_)) {
    // Set before the reply is built, so that the capabilities in it are those after login, without
    // AUTH=PLAIN.
    state_ = kAuthenticated;
    host_.LoggedIn(user_);
    Tagged(c, "OK", "[CAPABILITY " + CapabilityList() + "] Logged in.");
    return;
  }
  host_.LoginFailed(std::string(user));
  // The pause comes before the NO, so a client that waits for its answers is slowed down with each
  // wrong guess.
  host_.Pause(timing_.failed_login_delay);
  Tagged(c, "NO", "[AUTHENTICATIONFAILED] Authentication failure.");
  // The count covers LOGIN and AUTHENTICATE together and is not reset within the session. The last
  // failed try still gets its NO before the BYE.
  if (++failed_logins_ >= kMaxFailedLogins) {
    connection_->SendAll("* BYE Too many failed logins.\r\n");
    End("Auth Error.");
  }
}

// Serves SELECT and EXAMINE, which differ in read_only_ and in the texts that follow from it.
void ImapSession::Select(const Command& c, bool) {
  ArgumentCount(c, 0, 1);
  // Selecting again leaves the selected state first, whatever happens next.
  state_ = kAuthenticated;
  snapshot_.clear();
  if (!IsInbox(c.arguments[0])) throw RefusedCommand{"[NONEXISTENT] Only INBOX exists"};
  read_only_ = c.name == "EXAMINE";
  std::uint32_t validity = view_.UidValidity();
  // Read before the messages: one that arrives in between then has a UID no lower than the number
  // announced. In the other order UIDNEXT could already lie past a message missing from the EXISTS
  // count.
  std::uint32_t next = view_.UidNext();
  snapshot_ = view_.Messages();
  std::size_t recent = 0;
  // A sequence number, so 0 can mean that there is none: if only the third message is unread, i is
  // 2 and this becomes 3.
  std::size_t first_unseen = 0;
  for (std::size_t i = 0; i < snapshot_.size(); ++i) {
    recent += snapshot_[i].recent ? 1 : 0;
    if (first_unseen == 0 && !snapshot_[i].flags.Has(kSeen)) first_unseen = i + 1;
  }
  std::string reply = std::string("* FLAGS (") + kSystemFlags + ")\r\n";
  // The "\*" tells the client that it may also store keywords of its own making.
  reply += read_only_ ? "* OK [PERMANENTFLAGS ()] No flags can be changed.\r\n"
                      : std::string("* OK [PERMANENTFLAGS (") + kSystemFlags +
                            " \\*)] Flags permitted.\r\n";
  reply += "* " + std::to_string(snapshot_.size()) + " EXISTS\r\n";
  reply += "* " + std::to_string(recent) + " RECENT\r\n";
  if (first_unseen != 0) {
    reply += "* OK [UNSEEN " + std::to_string(first_unseen) + "] First unseen.\r\n";
  }
  reply += "* OK [UIDVALIDITY " + std::to_string(validity) + "] UIDs valid.\r\n";
  reply += "* OK [UIDNEXT " + std::to_string(next) + "] Predicted next UID.\r\n";
  Send(reply);
  // Set only now, so that if the view or the send throws before this the session stays out of the
  // selected state.
  state_ = kSelected;
  Tagged(c, "OK", read_only_ ? "[READ-ONLY] EXAMINE completed." : "[READ-WRITE] SELECT completed.");
}

// Serves LIST and LSUB. If INBOX does not match, reply stays empty and the client gets just the
// OK.
void ImapSession::List(const Command& c, bool) {
  ArgumentCount(c, 0, 2);
  const Argument& reference = c.arguments[0];
  const Argument& pattern = c.arguments[1];
  if (!reference.IsAString() || !pattern.IsAString()) {
    throw BadCommand{c.name + " takes a reference name and a mailbox pattern"};
  }
  std::string reply;
  if (c.name == "LIST" && pattern.text.empty()) {
    reply = "* LIST (\\Noselect) \"/\" \"\"\r\n";  // the hierarchy separator
  } else {
    // INBOX is matched without regard to case, as its name is.
    std::string full = AsciiUpper(reference.text + pattern.text);
    // Reference and pattern are simply joined: reference "in" with pattern "b%" becomes "INB%",
    // which matches.
    if (PatternMatches(full, "INBOX")) {
      reply = c.name == "LIST" ? "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                               : "* LSUB () \"/\" INBOX\r\n";
    }
  }
  if (state_ == kSelected) Sync(true);
  Send(reply);
  Tagged(c, "OK", c.name + " completed.");
}

void ImapSession::Status(const Command& c, bool) {
  ArgumentCount(c, 0, 2);
  const Argument& items = c.arguments[1];
  if (!items.IsList() || items.items.empty()) {
    throw BadCommand{"STATUS takes a mailbox and a list of items such as (MESSAGES UNSEEN)"};
  }
  if (!IsInbox(c.arguments[0])) throw RefusedCommand{"[NONEXISTENT] Only INBOX exists"};
  // Read afresh from the view and only once, so that MESSAGES, RECENT and UNSEEN agree with each
  // other. The numbers may be ahead of the snapshot, which the Sync below brings up to date.
  std::vector<ViewMessage> messages = view_.Messages();
  std::string out;
  for (const Argument& item : items.items) {
    std::string word = item.Keyword();
    std::uint64_t value = 0;
    if (word == "MESSAGES") {
      value = messages.size();
    } else if (word == "RECENT") {
      value = static_cast<std::uint64_t>(
          std::count_if(messages.begin(), messages.end(), [](auto& m) { return m.recent; }));
    } else if (word == "UIDNEXT") {
      value = view_.UidNext();
    } else if (word == "UIDVALIDITY") {
      value = view_.UidValidity();
    } else if (word == "UNSEEN") {
      value = static_cast<std::uint64_t>(std::count_if(
          messages.begin(), messages.end(), [](auto& m) { return !m.flags.Has(kSeen); }));
    } else {
      // Nothing has been sent yet, so one unknown item refuses the whole command with no partial
      // answer.
      throw BadCommand{"Unknown STATUS item \"" + item.text +
                       "\": use MESSAGES, RECENT, UIDNEXT, UIDVALIDITY or UNSEEN"};
    }
    if (!out.empty()) out += ' ';
    out += word + " " + std::to_string(value);
  }
  if (state_ == kSelected) Sync(true);
  Send("* STATUS INBOX (" + out + ")\r\n");
  Tagged(c, "OK", "STATUS completed.");
}

// One personal namespace with an empty prefix and the separator "/"; the two NILs say that there
// are none of other users and none shared.
void ImapSession::Namespace(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  Send("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n");
  Tagged(c, "OK", "NAMESPACE completed.");
}

// The names asked for are not examined; the empty ENABLED line tells the client that none of them
// took effect.
void ImapSession::Enable(const Command& c, bool) {
  if (c.arguments.empty()) throw BadCommand{"ENABLE needs at least one capability"};
  // No extension of this server changes its behaviour once enabled.
  Send("* ENABLED\r\n");
  Tagged(c, "OK", "ENABLE completed.");
}

void ImapSession::Idle(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  Send("+ idling\r\n");
  // IDLE is no command that keeps a session alive for ever: it ends with
  // the autologout like any silence, counted from its start.
  const auto deadline = std::chrono::steady_clock::now() + timing_.autologout;
  for (;;) {
    // Runs before the first wait too, so changes from before the IDLE are told at once, and again
    // after each change the host reports.
    if (state_ == kSelected) Sync(true);
    std::optional<std::string> line = NextCommandOrChange(true);
    if (!line) {
      if (std::chrono::steady_clock::now() >= deadline) {
        connection_->SendAll("* BYE Autologout; idle for too long.\r\n");
        End("Recv Line Error.");
      }
      continue;
    }
    // Any other line ends the IDLE with BAD under the tag of IDLE, and is not run as a command
    // itself.
    if (AsciiUpper(*line) != "DONE") throw BadCommand{"IDLE ends with DONE"};
    Tagged(c, "OK", "IDLE terminated.");
    return;
  }
}

// Keeps no record: LSUB shows INBOX whether or not it was subscribed, and UNSUBSCRIBE is accepted
// without effect.
void ImapSession::Subscribe(const Command& c, bool) {
  ArgumentCount(c, 0, 1);
  if (!IsInbox(c.arguments[0])) throw RefusedCommand{"[NONEXISTENT] Only INBOX exists"};
  Tagged(c, "OK", c.name + " completed.");
}

// The commands of other mailboxes than INBOX, which this server does not
// have: well formed, but refused with a reason.
void ImapSession::NotOffered(const Command& c, bool) {
  if (c.name == "APPEND") {
    throw RefusedCommand{"[CANNOT] Messages cannot be appended: INBOX is filled by the fetch only"};
  }
  if (c.name == "COPY") {
    throw RefusedCommand{"[CANNOT] Messages cannot be copied: INBOX is the only mailbox"};
  }
  throw RefusedCommand{
      "[CANNOT] Only INBOX exists: mailboxes cannot be created, deleted or "
      "renamed"};
}

void ImapSession::Check(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  Sync(true);
  Tagged(c, "OK", "CHECK completed.");
}

void ImapSession::Close(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  if (!read_only_) {
    // What others marked \Deleted goes too; nothing is told, as the
    // session leaves INBOX.
    snapshot_ = view_.Messages();
    // Looks only at the snapshot, which is why that was just replaced with the view's current
    // list.
    ExpungeDeleted(nullptr, false);
  }
  state_ = kAuthenticated;
  snapshot_.clear();
  Tagged(c, "OK", "CLOSE completed.");
}

// Unlike CLOSE, this leaves messages marked \Deleted in INBOX.
void ImapSession::Unselect(const Command& c, bool) {
  ArgumentCount(c, 0, 0);
  state_ = kAuthenticated;
  snapshot_.clear();
  Tagged(c, "OK", "UNSELECT completed.");
}

void ImapSession::Expunge(const Command& c, bool uid) {
  if (read_only_) throw RefusedCommand{"[READ-ONLY] INBOX was opened with EXAMINE"};
  // The \Deleted marks of others count as well.
  Sync(true);
  if (uid) {
    ArgumentCount(c, 0, 1);
    std::optional<SequenceSet> set = SequenceSet::Parse(c.arguments[0].text);
    if (!c.arguments[0].IsAtom() || !set) {
      throw BadCommand{"Invalid UID set \"" + c.arguments[0].text + "\""};
    }
    std::vector<std::uint32_t> only;
    std::uint32_t largest = LargestUid();
    for (const ViewMessage& m : snapshot_) {
      // The set alone does not decide: ExpungeDeleted still skips the messages in it that are not
      // marked \Deleted.
      if (set->Contains(m.uid, largest)) only.push_back(m.uid);
    }
    ExpungeDeleted(&only, true);
  } else {
    ArgumentCount(c, 0, 0);
    ExpungeDeleted(nullptr, true);
  }
  Sync(true);
  Tagged(c, "OK", uid ? "UID EXPUNGE completed." : "EXPUNGE completed.");
}

// Expunges the snapshot's messages marked \Deleted. A null `only` sets no limit, while an empty
// list matches no message at all. Without `tell` the snapshot shrinks unannounced, which is right
// only when the client is leaving the mailbox.
void ImapSession::ExpungeDeleted(const std::vector<std::uint32_t>* only, bool tell) {
  std::vector<std::uint32_t> uids;
  for (const ViewMessage& m : snapshot_) {
    if (!m.flags.Has(kDeleted)) continue;
    if (only != nullptr && std::find(only->begin(), only->end(), m.uid) == only->end()) continue;
    uids.push_back(m.uid);
  }
  if (uids.empty()) return;
  // The view comes first: if it throws, the snapshot is untouched and the client has been told
  // nothing.
  view_.Expunge(uids);
  std::string reply;
  std::vector<ViewMessage> kept;
  // With messages A, B, C and D, of which B and C go, the client is told "2 EXPUNGE" twice: once B
  // is gone, C is number 2.
  for (std::size_t i = 0; i < snapshot_.size(); ++i) {
    if (std::find(uids.begin(), uids.end(), snapshot_[i].uid) == uids.end()) {
      kept.push_back(std::move(snapshot_[i]));
    } else {
      // Each EXPUNGE renumbers the messages after it at once.
      reply += "* " + std::to_string(kept.size() + 1) + " EXPUNGE\r\n";
    }
  }
  snapshot_ = std::move(kept);
  if (tell) Send(reply);
}

// Relies on the snapshot being in ascending order of UID. The 0 for an empty one lies below any
// valid UID, so Sync then takes every message as new.
std::uint32_t ImapSession::LargestUid() const {
  return snapshot_.empty() ? 0 : snapshot_.back().uid;
}

// Gives positions in snapshot_, counted from 0, ascending and without repeats however the set is
// written. They hold only until the snapshot next loses a message, so callers run Sync before this
// and not between here and their use.
std::vector<std::size_t> ImapSession::Selected(const Argument& a, bool uid) {
  std::optional<SequenceSet> set;
  if (a.IsAtom()) set = SequenceSet::Parse(a.text);
  if (!set) {
    throw BadCommand{std::string(uid ? "Invalid UID set \"" : "Invalid sequence set \"") + a.text +
                     "\": write numbers, ranges such as 2:4 and * for the last"};
  }
  std::vector<std::size_t> indexes;
  if (uid) {
    std::uint32_t largest = LargestUid();
    for (std::size_t i = 0; i < snapshot_.size(); ++i) {
      // UIDs that match no message are passed over, so a UID command may select nothing and still
      // succeed.
      if (set->Contains(snapshot_[i].uid, largest)) indexes.push_back(i);
    }
    return indexes;
  }
  std::uint32_t count = static_cast<std::uint32_t>(snapshot_.size());
  // Sequence numbers, unlike UIDs, must exist: with 3 messages, "2:5" is answered "No message 5:
  // INBOX holds 3 messages". An empty INBOX is tested apart, so that any set is refused there.
  if (count == 0 || set->Highest(count) > count) {
    throw BadCommand{"No message " + std::to_string(set->Highest(count)) + ": INBOX holds " +
                     std::to_string(count) + (count == 1 ? " message" : " messages")};
  }
  for (std::uint32_t n = 1; n <= count; ++n) {
    if (set->Contains(n, count)) indexes.push_back(n - 1);
  }
  return indexes;
}

// Walks the snapshot and the view's list side by side, both in ascending UID order, and sends the
// differences. With 5, 7, 9 known and 5, 9, 12 present it tells "2 EXPUNGE", then "3 EXISTS".
// `expunges` must be false around FETCH, STORE and SEARCH without UID, where the protocol forbids
// EXPUNGE because the client is still using the old numbers.
void ImapSession::Sync(bool expunges) {
  std::vector<ViewMessage> now = view_.Messages();
  std::string reply;
  // Gone from INBOX: told as EXPUNGE when that is allowed, else kept.
  std::vector<ViewMessage> kept;
  // Only moves forward, so the whole comparison is a single pass over both lists.
  std::size_t j = 0;
  for (ViewMessage& m : snapshot_) {
    while (j < now.size() && now[j].uid < m.uid) ++j;
    bool present = j < now.size() && now[j].uid == m.uid;
    if (!present && expunges) {
      reply += "* " + std::to_string(kept.size() + 1) + " EXPUNGE\r\n";
      continue;
    }
    // Compared with what the client was last told, so a change it already knows of is not reported
    // twice. A message that is gone but kept has no new flags to compare.
    if (present && !(now[j].flags == m.flags)) {
      m.flags = now[j].flags;
      reply += "* " + std::to_string(kept.size() + 1) + " FETCH (FLAGS " +
               FlagList(m.flags, m.recent) + ")\r\n";
    }
    kept.push_back(std::move(m));
  }
  snapshot_ = std::move(kept);
  // Taken after the removals and before the additions; whatever lies above it in the view's list
  // is new to the client.
  std::uint32_t largest = LargestUid();
  std::size_t before = snapshot_.size();
  for (ViewMessage& m : now) {
    if (m.uid > largest) snapshot_.push_back(std::move(m));
  }
  // Only growth needs an EXISTS, since the client counts down by itself with each EXPUNGE.
  if (snapshot_.size() != before) {
    std::size_t all_recent = static_cast<std::size_t>(
        std::count_if(snapshot_.begin(), snapshot_.end(), [](auto& m) { return m.recent; }));
    reply += "* " + std::to_string(snapshot_.size()) + " EXISTS\r\n";
    reply += "* " + std::to_string(all_recent) + " RECENT\r\n";
  }
  if (!reply.empty()) Send(reply);
}

void ImapSession::Search(const Command& c, bool uid) {
  // Flags that others changed count in this search.
  Sync(uid);
  SearchParse parse = ParseSearch(c.arguments);
  if (!parse.key) {
    if (parse.unknown_charset) {
      // The code in brackets lists the charsets that would be accepted, so the client can try
      // again.
      throw RefusedCommand{"[BADCHARSET (US-ASCII UTF-8)] " + parse.error};
    }
    throw BadCommand{parse.error};
  }
  SearchContext context{static_cast<std::uint32_t>(snapshot_.size()), LargestUid()};
  std::string reply = "* SEARCH";
  // Stands in for a message whose text can no longer be loaded, so that the search goes on. It is
  // static because the lambda below returns a reference to it.
  static const ParsedMessage kGone{""};
  for (std::size_t i = 0; i < snapshot_.size(); ++i) {
    const ViewMessage& v = snapshot_[i];
    std::shared_ptr<const ParsedMessage> loaded;
    SearchMessage m;
    m.sequence = static_cast<std::uint32_t>(i + 1);
    m.uid = v.uid;
    m.flags = v.flags;
    m.recent = v.recent;
    // Rounds down to whole days before 1970 as well: -1 gives (-1 - 86399) / 86400 = -1, the day
    // before, where plain division would give 0.
    m.internal_day =
        v.internal_date >= 0 ? v.internal_date / 86400 : (v.internal_date - 86399) / 86400;
    m.size = v.size;
    // The text is loaded only if a search key asks for it, and at most once for each message that
    // can be loaded; `loaded` keeps it alive while Matches uses the reference.
    m.parsed = [&]() -> const ParsedMessage& {
      if (!loaded) loaded = view_.Load(v.uid);
      return loaded ? *loaded : kGone;
    };
    if (Matches(*parse.key, m, context)) reply += " " + std::to_string(uid ? v.uid : m.sequence);
  }
  Send(reply + "\r\n");
  Sync(uid);
  Tagged(c, "OK", uid ? "UID SEARCH completed." : "SEARCH completed.");
}

void ImapSession::Fetch(const Command& c, bool uid) {
  ArgumentCount(c, 0, 2);
  // Must come before Selected, as a Sync that removes messages would shift the positions found.
  Sync(uid);
  std::vector<std::size_t> indexes = Selected(c.arguments[0], uid);
  std::vector<FetchItem> items = FetchItems(c.arguments[1]);
  // The answer to UID FETCH has to carry the UID even if the client did not ask for it; one it did
  // ask for is not added twice.
  if (uid && std::none_of(items.begin(), items.end(),
                          [](const FetchItem& i) { return i.kind == FetchItem::kUid; })) {
    items.insert(items.begin(), {FetchItem::kUid, {}});
  }
  bool needs_text = false;
  bool sets_seen = false;
  for (const FetchItem& item : items) {
    needs_text = needs_text || item.kind >= FetchItem::kEnvelope;
    // RFC822, RFC822.TEXT and BODY[...] mark a message as read; RFC822.HEADER and BODY.PEEK[...]
    // do not.
    sets_seen = sets_seen || item.kind == FetchItem::kRfc822 ||
                item.kind == FetchItem::kRfc822Text ||
                (item.kind == FetchItem::kSection && !item.section.peek);
  }
  bool failed = false;
  std::string block;
  std::size_t in_block = 0;
  for (std::size_t index : indexes) {
    ViewMessage& v = snapshot_[index];
    std::shared_ptr<const ParsedMessage> message;
    if (needs_text) {
      message = view_.Load(v.uid);
      if (!message) {
        failed = true;  // expunged by another session; told at the next sync
        continue;
      }
    }
    bool flags_changed = false;
    if (sets_seen && !read_only_ && !v.flags.Has(kSeen)) {
      MessageFlags seen;
      seen.system = kSeen;
      // Done before the items are written, so that a FLAGS item in this answer already shows
      // \Seen. Without a result the snapshot keeps its old flags.
      if (std::optional<MessageFlags> now = view_.ModifyFlags(v.uid, seen, MessageFlags())) {
        v.flags = std::move(*now);
        flags_changed = true;
      }
    }
    std::string out;
    auto add = [&](const std::string& name, const std::string& value) {
      if (!out.empty()) out += ' ';
      out += name + " " + value;
    };
    bool flags_sent = false;
    for (const FetchItem& item : items) {
      switch (item.kind) {
        case FetchItem::kFlags:
          add("FLAGS", FlagList(v.flags, v.recent));
          flags_sent = true;
          break;
        case FetchItem::kUid:
          add("UID", std::to_string(v.uid));
          break;
        case FetchItem::kInternalDate:
          add("INTERNALDATE", InternalDateText(v.internal_date, 0));
          break;
        case FetchItem::kSize:
          add("RFC822.SIZE", std::to_string(v.size));
          break;
        case FetchItem::kEnvelope:
          add("ENVELOPE", message->Envelope());
          break;
        case FetchItem::kBodyStructure:
          add("BODYSTRUCTURE", message->BodyStructure(true));
          break;
        case FetchItem::kBody:
          add("BODY", message->BodyStructure(false));
          break;
        case FetchItem::kSection:
          add(item.section.ResponseName(), Literal(SectionText(*message, item.section)));
          break;
        case FetchItem::kRfc822:
          add("RFC822", Literal(message->text()));
          break;
        case FetchItem::kRfc822Header:
          add("RFC822.HEADER",
              Literal(message->Slice(message->root().header.begin, message->root().header.end)));
          break;
        case FetchItem::kRfc822Text:
          add("RFC822.TEXT",
              Literal(message->Slice(message->root().body_begin, message->root().body_end)));
          break;
      }
    }
    // A client that did not ask for FLAGS must still learn that its fetch set \Seen, since the
    // snapshot already counts the change as told.
    if (flags_changed && !flags_sent) add("FLAGS", FlagList(v.flags, v.recent));
    block += "* " + std::to_string(index + 1) + " FETCH (" + out + ")\r\n";
    // Answers are gathered to save sends. The size is tested after each message, so a block
    // exceeds kFetchBlockBytes by less than one message's answer.
    if (++in_block == kFetchBlockMessages || block.size() >= kFetchBlockBytes) {
      Send(block);
      block.clear();
      in_block = 0;
    }
  }
  if (!block.empty()) Send(block);
  Sync(uid);
  // Thrown only after the messages that could be loaded have been sent; the NO tells the client
  // that the set was not complete.
  if (failed) throw RefusedCommand{"Some of the messages were expunged meanwhile"};
  Tagged(c, "OK", uid ? "UID FETCH completed." : "FETCH completed.");
}

void ImapSession::Store(const Command& c, bool uid) {
  if (c.arguments.size() < 3) {
    throw BadCommand{"STORE takes a message set, FLAGS, +FLAGS or -FLAGS, and flags"};
  }
  // +FLAGS and -FLAGS start from the flags as others left them.
  Sync(uid);
  std::vector<std::size_t> indexes = Selected(c.arguments[0], uid);
  std::string item = c.arguments[1].Keyword();
  bool silent = item.ends_with(".SILENT");
  // Cuts the 7 characters of ".SILENT": "+FLAGS.SILENT" has 13 and leaves the 6 of "+FLAGS".
  if (silent) item.resize(item.size() - 7);
  if (item != "FLAGS" && item != "+FLAGS" && item != "-FLAGS") {
    throw BadCommand{"Unknown STORE item \"" + c.arguments[1].text +
                     "\": use FLAGS, +FLAGS or -FLAGS, with .SILENT or without"};
  }
  std::vector<Argument> words;
  // Flags may come as one list in parentheses or as bare words after the item name.
  if (c.arguments.size() == 3 && c.arguments[2].IsList()) {
    words = c.arguments[2].items;
  } else {
    words.assign(c.arguments.begin() + 2, c.arguments.end());
  }
  MessageFlags given;
  for (const Argument& w : words) {
    if (!w.IsAtom() || w.text.empty())
      throw BadCommand{"Flags are words such as \\Seen or $Label1"};
    if (w.text[0] == '\\') {
      std::optional<SystemFlag> flag = SystemFlagNamed(w.text);
      if (!flag) throw BadCommand{"Unknown flag \"" + w.text + "\": \\Recent cannot be stored"};
      given.system |= *flag;
      continue;
    }
    for (char ch : w.text) {
      if (!IsAtomChar(ch)) throw BadCommand{"Invalid keyword \"" + w.text + "\""};
    }
    if (w.text.size() > kMaxKeywordBytes) {
      throw RefusedCommand{"[LIMIT] Keyword too long: at most " + std::to_string(kMaxKeywordBytes) +
                           " characters"};
    }
    // Repeated keywords are stored once, so they do not count twice towards kMaxKeywords.
    if (!given.HasKeyword(w.text)) given.keywords.push_back(w.text);
  }
  // Checked after the syntax, so a malformed STORE gets BAD even in a read-only session.
  if (read_only_) throw RefusedCommand{"[READ-ONLY] INBOX was opened with EXAMINE"};
  // All new flags first, so that a refused STORE changes nothing.
  std::vector<MessageFlags> stored;
  for (std::size_t index : indexes) {
    const ViewMessage& v = snapshot_[index];
    // Works on a copy: a message with \Seen and "+FLAGS (\Flagged)" comes out with both, while
    // "FLAGS (\Flagged)" leaves only \Flagged.
    MessageFlags flags = v.flags;
    if (item == "FLAGS") {
      flags = given;
    } else if (item == "+FLAGS") {
      flags.system |= given.system;
      for (const std::string& k : given.keywords) {
        if (!flags.HasKeyword(k)) flags.keywords.push_back(k);
      }
    } else {
      flags.system &= ~given.system;
      std::erase_if(flags.keywords, [&](const std::string& k) { return given.HasKeyword(k); });
    }
    if (flags.keywords.size() > kMaxKeywords) {
      throw RefusedCommand{"[LIMIT] Too many keywords: a message holds at most " +
                           std::to_string(kMaxKeywords)};
    }
    stored.push_back(std::move(flags));
  }
  std::string reply;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    std::size_t index = indexes[k];
    ViewMessage& v = snapshot_[index];
    if (item == "FLAGS") {
      // Equal flags are not written again. The snapshot follows only if the view took the change,
      // so the answer below never claims flags that were not stored.
      if (!(stored[k] == v.flags) && view_.SetFlags(v.uid, stored[k])) v.flags = stored[k];
    } else {
      // From the flags the message has now: another session's change to
      // other flags stays.
      const MessageFlags none;
      // The second argument holds the flags to add, the third those to remove. For these two forms
      // stored[k] served only for the keyword limit.
      std::optional<MessageFlags> now =
          view_.ModifyFlags(v.uid, item == "+FLAGS" ? given : none, item == "+FLAGS" ? none : given);
      if (now) v.flags = std::move(*now);
    }
    // .SILENT drops only this answer. The snapshot has the new flags either way, so the Sync below
    // does not report the client's own change back to it.
    if (!silent) {
      reply += "* " + std::to_string(index + 1) + " FETCH (" +
               (uid ? "UID " + std::to_string(v.uid) + " " : std::string()) + "FLAGS " +
               FlagList(v.flags, v.recent) + ")\r\n";
    }
  }
  if (!reply.empty()) Send(reply);
  Sync(uid);
  Tagged(c, "OK", uid ? "UID STORE completed." : "STORE completed.");
}

}  // namespace haldwick::imap
