// ImapSession: dialogue tables against a scripted peer and an INBOX in
// memory, including changes that another session makes between commands.
#include "imap/imap_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "imap/memory_inbox.h"
#include "imap/message_text.h"
#include "platform/error.h"
#include "platform/tcp.h"
#include "support/scripted_connection.h"
#include "support/test_sockets.h"

namespace haldwick::imap {
namespace {

using namespace std::string_literals;
using haldwick::testing::ScriptedConnection;
using std::chrono::milliseconds;

// Notes what the session reports to its host so that a test can compare it afterwards. Pause
// returns at once, so the delay after a failed login is recorded but costs the tests no time.
class RecordingHost final : public ImapSessionHost {
 public:
  void LoggedIn(const std::string& user) override { logged_in.push_back(user); }
  void LoginFailed(const std::string& user) override { failed_users.push_back(user); }
  std::vector<std::string> logged_in;
  void Pause(milliseconds duration) override { pauses.push_back(duration); }
  std::vector<std::string> failed_users;
  std::vector<milliseconds> pauses;
};

// A scripted peer that lets the test change INBOX just before the peer's
// n-th chunk arrives, as another session would.
class HookedConnection final : public Connection {
 public:
  // The inner connection is kept by reference: it has to outlive this object, and the test reads
  // what was sent from the inner one afterwards.
  HookedConnection(ScriptedConnection& inner, std::map<int, std::function<void()>> hooks)
      : inner_(inner), hooks_(std::move(hooks)) {}
  // The key counts calls of Receive from 0, not chunks. Runs keys its hooks by exchange number, so
  // the two agree only while the session takes each chunk whole with one call. A session that read
  // a chunk in two pieces would run later hooks too early.
  long Receive(char* buffer, std::size_t size, milliseconds timeout) override {
    auto hook = hooks_.find(receives_++);
    if (hook != hooks_.end()) hook->second();
    return inner_.Receive(buffer, size, timeout);
  }
  bool SendAll(std::string_view data) override { return inner_.SendAll(data); }
  void SetSendTimeout(milliseconds timeout) override { inner_.SetSendTimeout(timeout); }
  bool SendTimedOut() const override { return inner_.SendTimedOut(); }

 private:
  ScriptedConnection& inner_;
  std::map<int, std::function<void()>> hooks_;
  int receives_ = 0;
};

// Stored form: a line that starts with a dot has a second one, and a lone dot ends the message.
// Neither counts for a client: the header is 25 + 16 + 2 = 43 octets and the body 12 + 11, which
// gives the RFC822.SIZE of 66 that the dialogues expect.
const std::string kMessage1 =
    "From: alice@example.org\r\nSubject: first\r\n\r\nHello Bob.\r\n..dot line\r\n.\r\n";
// The subject is an encoded word and the body is quoted-printable, so a search for the accented
// word finds this message only if both are decoded first. A fetch still returns the body
// undecoded: its 14 octets are those of the line as written here. The whole message counts 159.
const std::string kMessage2 =
    "From: carol@example.org\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
    "\r\nun caf=C3=A9\r\n.\r\n";
// There is no From, Date or other address field, so the subject is the one part of its ENVELOPE
// that is not NIL. Its size is 16 + 2 + 5 = 23 octets.
const std::string kMessage3 = "Subject: third\r\n\r\nbye\r\n.\r\n";

// The UIDs 3, 7 and 8 differ from the sequence numbers 1, 2 and 3, so a reply that mixes the two
// up is noticed. Message 1 is seen, message 2 is recent, and message 3 is marked \Deleted with the
// keyword $Work. The sizes, flags and counts in the dialogues all follow from these three entries,
// so a change here means changing the expected replies as well.
void StandardInbox(MemoryView& view) {
  view.Add(3, kSeen, {}, false, kMessage1);
  view.Add(7, 0, {}, true, kMessage2);
  view.Add(8, kDeleted, {"$Work"}, false, kMessage3);
}

// Before login the capabilities include AUTH=PLAIN and SASL-IR; the reply to a successful login
// leaves both out.
const std::string kGreeting =
    "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE AUTH=PLAIN SASL-IR] "
    "Haldwick/2.0 starting.\r\n";
// Starts with a space because each use puts the command's tag in front of it, as in "a" +
// kLoggedIn.
const std::string kLoggedIn =
    " OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE] Logged in.\r\n";
const std::string kBye = "* BYE Haldwick/2.0 signing off.\r\n";
// The untagged part of the reply to SELECT for the messages of StandardInbox; the tagged line is
// added by the user of this string. UNSEEN 2 is here the number of the first unseen message, while
// in a STATUS reply it is the count of unseen ones, which also happens to be 2. UIDNEXT 9 is one
// more than the highest UID, 8.
const std::string kSelected =
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
    "* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 2] First unseen.\r\n"
    "* OK [UIDVALIDITY 1800000000] UIDs valid.\r\n* OK [UIDNEXT 9] Predicted next UID.\r\n";

// One step of a dialogue: a chunk from the client and the exact bytes expected in return, untagged
// lines included. A chunk need not be a single command; it may be half of one, up to a literal
// that the client has to wait for.
struct Exchange {
  std::string client;
  std::string server;
  // Runs just before the client's chunk arrives.
  std::function<void(MemoryView&)> before = nullptr;
};

// The tables fill this by position, so the order of the fields matters: name, exchanges, failure,
// start, after. An entry that leaves out the last ones ends with a closing client, starts with
// INBOX selected and checks nothing on the view.
struct Dialogue {
  std::string name;
  std::vector<Exchange> exchanges;
  // The session's failure text, or "" when it ended with LOGOUT. After the
  // last exchange the client closes.
  std::string failure = "Recv Line Error.";
  // The state the session is brought to before the first exchange, by a LOGIN and a SELECT that
  // the tests put in front. Within this struct kSelected is the enumerator; outside it the plain
  // name is the SELECT reply text, and the state has to be written Dialogue::kSelected.
  enum Start { kFresh, kLoggedIn, kSelected } start = kSelected;
  // Checked on the view after the session.
  std::function<void(MemoryView&)> after = nullptr;
};

// GoogleTest finds this overload by argument lookup and prints the name of a failing dialogue,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const Dialogue& d, std::ostream* os) { *os << d.name; }

// The table behind both parameterised tests: each entry runs once against the scripted peer and
// once over TCP. The names become test names, so they must be unique and made of letters, digits
// or underscores.
std::vector<Dialogue> AllDialogues() {
  std::vector<Dialogue> d;
  // Any state, and logging in.
  d.push_back({"CapabilityNoopLogoutBeforeLogin",
               {{"a CAPABILITY\r\n",
                 "* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE AUTH=PLAIN "
                 "SASL-IR\r\na OK CAPABILITY completed.\r\n"},
                {"b noop\r\n", "b OK NOOP completed.\r\n"},
                {"c ID (\"name\" \"client\")\r\n",
                 "* ID (\"name\" \"Haldwick/2.0\")\r\nc OK ID completed.\r\n"},
                {"d LOGOUT\r\n", kBye + "d OK LOGOUT completed.\r\n"}},
               "",
               Dialogue::kFresh});
  // A literal without a plus sign makes the client wait for the "+" line before it sends the
  // octets. The five octets of alice are followed on the same line by the next count, {6}, so one
  // LOGIN takes three chunks.
  d.push_back({"LoginWithLiteralsWaitsForContinuations",
               {{"a LOGIN {5}\r\n", "+ Ready for literal data.\r\n"},
                {"alice {6}\r\n", "+ Ready for literal data.\r\n"},
                {"secret\r\n", "a" + kLoggedIn}},
               "Recv Line Error.",
               Dialogue::kFresh});
  // With the plus sign the octets follow at once and no "+" line may be sent. The quoted password
  // in the first command is well formed and unescapes to a text that contains a quote, so it fails
  // as a wrong password (NO) and not as bad syntax (BAD).
  d.push_back({"LoginWithNonSynchronisingLiteralsAndQuotedStrings",
               {{"a LOGIN {5+}\r\nalice \"secre\\\"t\"\r\n",
                 "a NO [AUTHENTICATIONFAILED] Authentication failure.\r\n"},
                {"b LOGIN \"alice\" {6+}\r\nsecret\r\n", "b" + kLoggedIn}},
               "Recv Line Error.",
               Dialogue::kFresh});
  // Three failures end the session, and LOGIN and AUTHENTICATE share the count. The command with a
  // missing argument is answered BAD and does not count: a, b and d are the three. The second one
  // also shows that the user name is compared with regard to case.
  d.push_back(
      {"ThirdFailedLoginEndsTheSession",
       {{"a LOGIN alice wrong\r\n", "a NO [AUTHENTICATIONFAILED] Authentication failure.\r\n"},
        {"b LOGIN Alice secret\r\n", "b NO [AUTHENTICATIONFAILED] Authentication failure.\r\n"},
        {"c LOGIN alice\r\n", "c BAD LOGIN takes 2 arguments.\r\n"},
        {"d AUTHENTICATE PLAIN AGFsaWNlAHdyb25n\r\n",
         "d NO [AUTHENTICATIONFAILED] Authentication failure.\r\n"
         "* BYE Too many failed logins.\r\n"}},
       "Auth Error.",
       Dialogue::kFresh});
  // A lone * cancels the exchange, and neither that nor an undecipherable response ends the
  // session. The last command shows that the state is looked at first: after login the reply names
  // the state, whatever the argument holds.
  d.push_back(
      {"AuthenticatePlainWithAndWithoutInitialResponse",
       {{"a AUTHENTICATE PLAIN\r\n", "+ \r\n"},
        {"*\r\n", "a BAD Authentication cancelled.\r\n"},
        {"b AUTHENTICATE PLAIN\r\n", "+ \r\n"},
        {"bm90IHBsYWlu\r\n",
         "b BAD Invalid PLAIN response: it is base64 of authzid NUL user NUL password.\r\n"},
        {"c AUTHENTICATE CRAM-MD5\r\n", "c NO Only AUTHENTICATE PLAIN is offered.\r\n"},
        {"d AUTHENTICATE PLAIN AGFsaWNlAHNlY3JldA==\r\n", "d" + kLoggedIn},
        {"e AUTHENTICATE PLAIN =\r\n", "e BAD AUTHENTICATE is valid only before logging in.\r\n"}},
       "Recv Line Error.",
       Dialogue::kFresh});
  // The same FETCH is refused with two different reasons, before login and before SELECT, so each
  // state has to be told apart and not merely "not yet allowed".
  d.push_back({"CommandsOfLaterStatesAreRefusedUntilTheirState",
               {{"a SELECT INBOX\r\n", "a BAD SELECT is valid only after LOGIN.\r\n"},
                {"b FETCH 1 FLAGS\r\n", "b BAD FETCH is valid only after LOGIN.\r\n"},
                {"c LOGIN alice secret\r\n", "c" + kLoggedIn},
                {"d FETCH 1 FLAGS\r\n", "d BAD FETCH is valid only once INBOX is selected.\r\n"},
                {"e LOGIN alice secret\r\n", "e BAD LOGIN is valid only before logging in.\r\n"}},
               "Recv Line Error.",
               Dialogue::kFresh});
  // The last command announces a literal that the client sends without waiting, so the server
  // cannot decline it and still know where the next command starts. It says BYE and ends with a
  // failure of its own; the next dialogue has the case where the client waits.
  d.push_back({"MalformedAndUnknownCommandsAreAnsweredBad",
               {{"a FOO\r\n", "a BAD Unknown command \"FOO\".\r\n"},
                {"\r\n", "* BAD Empty command line: a command starts with a tag.\r\n"},
                {"b  NOOP\r\n",
                 "b BAD Missing or invalid command name: a command name is a word of letters.\r\n"},
                {"c NOOP extra\r\n", "c BAD NOOP takes no arguments.\r\n"},
                {"d UID CHECK\r\n", "d BAD Unknown command \"UID CHECK\".\r\n"},
                {"e LOGIN \"a\\x\" b\r\n",
                 "e BAD Invalid escape in quoted string: only \\\" and \\\\ may be escaped.\r\n"},
                {"f LOGIN {99999999+}\r\n",
                 "* BYE Literal too big: at most 65536 octets are "
                 "accepted.\r\n"}},
               "Recv Line Format Error.",
               Dialogue::kFresh});
  // Here the client waits for the "+" line before sending its 70000 octets. A tagged BAD in its
  // place means they are never sent, so the next line is a command again and the session can go
  // on.
  d.push_back(
      {"ATooBigSynchronisingLiteralIsRefusedAndTheSessionGoesOn",
       {{"a LOGIN {70000}\r\n", "a BAD Literal too big: at most 65536 octets are accepted.\r\n"},
        {"b NOOP\r\n", "b OK NOOP completed.\r\n"}},
       "Recv Line Error.",
       Dialogue::kFresh});
  // The authenticated state.
  d.push_back(
      {"SelectExamineListStatus",
       {{"a LIST \"\" \"\"\r\n", "* LIST (\\Noselect) \"/\" \"\"\r\na OK LIST completed.\r\n"},
        {"b LIST \"\" *\r\n", "* LIST (\\HasNoChildren) \"/\" INBOX\r\nb OK LIST completed.\r\n"},
        {"c LIST \"\" In%\r\n", "* LIST (\\HasNoChildren) \"/\" INBOX\r\nc OK LIST completed.\r\n"},
        {"d LIST \"\" Other\r\n", "d OK LIST completed.\r\n"},
        {"e LSUB \"\" *\r\n", "* LSUB () \"/\" INBOX\r\ne OK LSUB completed.\r\n"},
        {"f STATUS inbox (MESSAGES UNSEEN UIDNEXT UIDVALIDITY RECENT)\r\n",
         "* STATUS INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 9 UIDVALIDITY 1800000000 RECENT 1)"
         "\r\nf OK STATUS completed.\r\n"},
        {"g STATUS INBOX (SIZE)\r\n",
         "g BAD Unknown STATUS item \"SIZE\": use MESSAGES, RECENT, UIDNEXT, UIDVALIDITY "
         "or UNSEEN.\r\n"},
        {"h SELECT Archive\r\n", "h NO [NONEXISTENT] Only INBOX exists.\r\n"},
        {"i NAMESPACE\r\n", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\ni OK NAMESPACE completed.\r\n"},
        {"j EXAMINE inbox\r\n",
         "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
         "* OK [PERMANENTFLAGS ()] No flags can be changed.\r\n"
         "* 3 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 2] First unseen.\r\n"
         "* OK [UIDVALIDITY 1800000000] UIDs valid.\r\n"
         "* OK [UIDNEXT 9] Predicted next UID.\r\nj OK [READ-ONLY] EXAMINE completed.\r\n"},
        {"k STORE 1 +FLAGS \\Flagged\r\n", "k NO [READ-ONLY] INBOX was opened with EXAMINE.\r\n"},
        {"l FETCH 2 BODY[TEXT]\r\n",
         "* 2 FETCH (BODY[TEXT] {14}\r\nun caf=C3=A9\r\n)\r\n"
         "l OK FETCH completed.\r\n"},
        {"m EXPUNGE\r\n", "m NO [READ-ONLY] INBOX was opened with EXAMINE.\r\n"},
        {"n CLOSE\r\n", "n OK CLOSE completed.\r\n"},
        {"o LOGOUT\r\n", kBye + "o OK LOGOUT completed.\r\n"}},
       "",
       Dialogue::kLoggedIn,
       [](MemoryView& v) {
         // Both checks have something to find: message 3 carries \Deleted, which a CLOSE after
         // SELECT would have removed, and command l fetched the text of message 2 without PEEK,
         // which after SELECT would have set \Seen.
         EXPECT_EQ(v.entries.size(), 3u);                   // EXAMINE and CLOSE expunge nothing
         EXPECT_EQ(v.entries[1].message.flags.system, 0u);  // nor set \Seen
       }});
  // The refused APPEND still has to consume its literal: the three octets are "x" and a line end,
  // and the empty rest of the line closes the command. If they were left unread, they would be
  // taken for the next command.
  d.push_back(
      {"OtherMailboxesAreRefusedWithAReason",
       {{"a SUBSCRIBE INBOX\r\n", "a OK SUBSCRIBE completed.\r\n"},
        {"b UNSUBSCRIBE Sent\r\n", "b NO [NONEXISTENT] Only INBOX exists.\r\n"},
        {"c CREATE Trash\r\n",
         "c NO [CANNOT] Only INBOX exists: mailboxes cannot be created, deleted or "
         "renamed.\r\n"},
        {"d RENAME INBOX Old\r\n",
         "d NO [CANNOT] Only INBOX exists: mailboxes cannot be created, deleted or "
         "renamed.\r\n"},
        {"e APPEND INBOX {3+}\r\nx\r\n\r\n",
         "e NO [CANNOT] Messages cannot be appended: INBOX is filled by the fetch only.\r\n"},
        {"f ENABLE CONDSTORE\r\n", "* ENABLED\r\nf OK ENABLE completed.\r\n"},
        {"g SELECT INBOX\r\n", kSelected + "g OK [READ-WRITE] SELECT completed.\r\n"},
        {"h UID COPY 1:* Trash\r\n",
         "h NO [CANNOT] Messages cannot be copied: INBOX is the only mailbox.\r\n"}},
       "Recv Line Error.",
       Dialogue::kLoggedIn});
  // The selected state.
  d.push_back(
      {"FetchItemsAndMacros",
       {{"a FETCH 1:* (UID FLAGS RFC822.SIZE)\r\n",
         "* 1 FETCH (UID 3 FLAGS (\\Seen) RFC822.SIZE 66)\r\n"
         "* 2 FETCH (UID 7 FLAGS (\\Recent) RFC822.SIZE 159)\r\n"
         "* 3 FETCH (UID 8 FLAGS (\\Deleted $Work) RFC822.SIZE 23)\r\n"
         "a OK FETCH completed.\r\n"},
        {"b FETCH 1 (BODY[] INTERNALDATE)\r\n",
         "* 1 FETCH (BODY[] {66}\r\nFrom: alice@example.org\r\nSubject: first\r\n\r\n"
         "Hello Bob.\r\n.dot line\r\n INTERNALDATE \"02-Jan-2027 10:20:00 +0000\")\r\n"
         "b OK FETCH completed.\r\n"},
        {"c FETCH 3 ALL\r\n",
         "* 3 FETCH (FLAGS (\\Deleted $Work) INTERNALDATE \"02-Jan-2027 10:20:00 +0000\" "
         "RFC822.SIZE 23 ENVELOPE (NIL \"third\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"
         "c OK FETCH completed.\r\n"},
        {"d FETCH 3 (BODY BODYSTRUCTURE)\r\n",
         "* 3 FETCH (BODY (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 5 1) "
         "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 5 1 "
         "NIL NIL NIL NIL))\r\nd OK FETCH completed.\r\n"},
        {"e FETCH 1 (RFC822.HEADER BODY.PEEK[HEADER.FIELDS (subject)]<0.8>)\r\n",
         "* 1 FETCH (RFC822.HEADER {43}\r\nFrom: alice@example.org\r\nSubject: first\r\n\r\n"
         " BODY[HEADER.FIELDS (subject)]<0> {8}\r\nSubject:)\r\ne OK FETCH completed.\r\n"},
        {"f UID FETCH 7:* FLAGS\r\n",
         "* 2 FETCH (UID 7 FLAGS (\\Recent))\r\n* 3 FETCH (UID 8 FLAGS (\\Deleted $Work))\r\n"
         "f OK UID FETCH completed.\r\n"},
        {"g UID FETCH 100:* UID\r\n", "* 3 FETCH (UID 8)\r\ng OK UID FETCH completed.\r\n"},
        {"h UID FETCH 4:6 UID\r\n", "h OK UID FETCH completed.\r\n"},
        {"i FETCH 4 FLAGS\r\n", "i BAD No message 4: INBOX holds 3 messages.\r\n"},
        {"j FETCH 0 FLAGS\r\n",
         "j BAD Invalid sequence set \"0\": write numbers, ranges such as 2:4 and * for the "
         "last.\r\n"},
        {"k FETCH 1 (FLAGS BODY[1.x])\r\n",
         "k BAD Invalid body section \"1.x\": use HEADER, HEADER.FIELDS (...), "
         "HEADER.FIELDS.NOT (...), TEXT, MIME or part numbers.\r\n"},
        {"l FETCH 1 FLAGZ\r\n", "l BAD Unknown FETCH item \"FLAGZ\".\r\n"},
        {"m FETCH 1\r\n", "m BAD FETCH takes 2 arguments.\r\n"}},
       "Recv Line Error.",
       Dialogue::kSelected,
       [](MemoryView& v) { EXPECT_EQ(v.loads, 4); }});  // only items that need the text
  // When a fetch itself sets \Seen, the new FLAGS are added to the reply although nobody asked for
  // them, as in c. In d the flag is already set, so FLAGS appear just once, where they were
  // requested. The range <3.3> skips "un " and returns the next three octets, "caf". \Recent
  // appears in replies but is not among the stored system flags, so the final check expects \Seen
  // alone.
  d.push_back(
      {"ABodyFetchSetsSeenAndAPeekDoesNot",
       {{"a FETCH 2 BODY.PEEK[1]\r\n",
         "* 2 FETCH (BODY[1] {14}\r\nun caf=C3=A9\r\n)\r\na OK FETCH completed.\r\n"},
        {"b FETCH 2 FLAGS\r\n", "* 2 FETCH (FLAGS (\\Recent))\r\nb OK FETCH completed.\r\n"},
        {"c FETCH 2 RFC822.TEXT\r\n",
         "* 2 FETCH (RFC822.TEXT {14}\r\nun caf=C3=A9\r\n FLAGS (\\Seen \\Recent))\r\n"
         "c OK FETCH completed.\r\n"},
        {"d FETCH 2 (FLAGS BODY[TEXT]<3.3>)\r\n",
         "* 2 FETCH (FLAGS (\\Seen \\Recent) BODY[TEXT]<3> {3}\r\ncaf)\r\n"
         "d OK FETCH completed.\r\n"}},
       "Recv Line Error.",
       Dialogue::kSelected,
       [](MemoryView& v) { EXPECT_EQ(v.entries[1].message.flags.system, unsigned{kSeen}); }});
  // Each form of STORE in turn: add, remove silently, replace, and replace with nothing. Keywords
  // are matched without regard to case, so $label1 removes $Label1. The refused commands e, f and
  // g leave the flags alone, and UID STORE adds the UID to its reply.
  d.push_back(
      {"StoreFlagsAndKeywords",
       {{"a STORE 1 +FLAGS (\\Flagged $Label1)\r\n",
         "* 1 FETCH (FLAGS (\\Flagged \\Seen $Label1))\r\na OK STORE completed.\r\n"},
        {"b STORE 1:2 -FLAGS.SILENT \\Seen\r\n", "b OK STORE completed.\r\n"},
        {"c UID STORE 8 FLAGS (\\Answered)\r\n",
         "* 3 FETCH (UID 8 FLAGS (\\Answered))\r\nc OK UID STORE completed.\r\n"},
        {"d STORE 1 -FLAGS ($label1)\r\n",
         "* 1 FETCH (FLAGS (\\Flagged))\r\nd OK STORE completed.\r\n"},
        {"e STORE 1 +FLAGS (\\Recent)\r\n",
         "e BAD Unknown flag \"\\Recent\": \\Recent cannot be stored.\r\n"},
        {"f STORE 1 +FLAGS (a]b)\r\n", "f BAD Invalid keyword \"a]b\".\r\n"},
        {"g STORE 1 REPLACE (\\Seen)\r\n",
         "g BAD Unknown STORE item \"REPLACE\": use FLAGS, +FLAGS or -FLAGS, with .SILENT or "
         "without.\r\n"},
        {"h STORE 1 FLAGS ()\r\n", "* 1 FETCH (FLAGS ())\r\nh OK STORE completed.\r\n"}},
       "Recv Line Error.",
       Dialogue::kSelected,
       [](MemoryView& v) {
         // After d message 1 still had \Flagged; the empty list of command h replaced it with no
         // flags at all.
         EXPECT_EQ(v.entries[0].message.flags, MessageFlags{});
         EXPECT_EQ(v.entries[1].message.flags.system, 0u);
         // FLAGS without a sign replaces the whole set: \Deleted is gone here, and in the next
         // check so is the keyword $Work.
         EXPECT_EQ(v.entries[2].message.flags.system, unsigned{kAnswered});
         EXPECT_TRUE(v.entries[2].message.flags.keywords.empty());
       }});
  // Message 2 has no keywords and could hold the 64 new ones, but message 3 already has $Work and
  // would reach 65. The limit must therefore be checked for the whole set before any message is
  // changed, or message 2 would keep keywords from a command answered NO.
  d.push_back({"TheKeywordLimitRefusesTheWholeStore",
               {{"a STORE 2:3 +FLAGS (" +
                     [] {
                       std::string k;
                       // Yields $k0 to $k63, with a space before each one but the first.
                       for (int i = 0; i < 64; ++i) k += (i ? " $k" : "$k") + std::to_string(i);
                       return k;
                     }() +
                     ")\r\n",
                 "a NO [LIMIT] Too many keywords: a message holds at most 64.\r\n"}},
               "Recv Line Error.",
               Dialogue::kSelected,
               [](MemoryView& v) { EXPECT_TRUE(v.entries[1].message.flags.keywords.empty()); }});
  // The literal of five octets is the accented word in capitals, whose last letter takes two
  // octets in UTF-8. It matches message 2 in small letters, so case is folded beyond ASCII. In e
  // the word bob stands only in message 1, outside 2:*, and the answer is an empty SEARCH line,
  // not an error; f reaches that message through its UID.
  d.push_back(
      {"SearchAndUidSearch",
       {{"a SEARCH UNSEEN\r\n", "* SEARCH 2 3\r\na OK SEARCH completed.\r\n"},
        {"b UID SEARCH DELETED\r\n", "* SEARCH 8\r\nb OK UID SEARCH completed.\r\n"},
        {"c SEARCH CHARSET UTF-8 SUBJECT {5+}\r\nCAF\xc3\x89\r\n",
         "* SEARCH 2\r\nc OK SEARCH completed.\r\n"},
        {"d SEARCH CHARSET UTF-8 BODY {5+}\r\nCAF\xc3\x89\r\n",
         "* SEARCH 2\r\nd OK SEARCH completed.\r\n"},
        {"e UID SEARCH 2:* TEXT bob\r\n", "* SEARCH\r\ne OK UID SEARCH completed.\r\n"},
        {"f UID SEARCH UID 1:7 TEXT bob\r\n", "* SEARCH 3\r\nf OK UID SEARCH completed.\r\n"},
        {"g SEARCH CHARSET KOI8-R ALL\r\n",
         "g NO [BADCHARSET (US-ASCII UTF-8)] Unsupported character set KOI8-R.\r\n"},
        {"h SEARCH FROM\r\n", "h BAD FROM needs an argument.\r\n"}},
       "Recv Line Error.",
       Dialogue::kSelected});
  // UID EXPUNGE 4:8 removes UID 8 alone: 7 is in the range but not marked, and 3 is marked but
  // outside it. EXPUNGE then reports 1 twice, because the second message moves up to number 1 once
  // the first has gone. In an empty INBOX the set 1:* is an error for sequence numbers but simply
  // matches nothing for UIDs.
  d.push_back({"ExpungeAndUidExpunge",
               {{"a STORE 1 +FLAGS.SILENT (\\Deleted)\r\n", "a OK STORE completed.\r\n"},
                {"b UID EXPUNGE 4:8\r\n", "* 3 EXPUNGE\r\nb OK UID EXPUNGE completed.\r\n"},
                {"c FETCH 3 UID\r\n", "c BAD No message 3: INBOX holds 2 messages.\r\n"},
                {"d STORE 2 +FLAGS.SILENT (\\Deleted)\r\n", "d OK STORE completed.\r\n"},
                {"e EXPUNGE\r\n", "* 1 EXPUNGE\r\n* 1 EXPUNGE\r\ne OK EXPUNGE completed.\r\n"},
                {"f FETCH 1:* UID\r\n", "f BAD No message 1: INBOX holds 0 messages.\r\n"},
                {"g UID FETCH 1:* UID\r\n", "g OK UID FETCH completed.\r\n"},
                {"h SEARCH ALL\r\n", "* SEARCH\r\nh OK SEARCH completed.\r\n"}},
               "Recv Line Error.",
               Dialogue::kSelected,
               [](MemoryView& v) { EXPECT_TRUE(v.entries.empty()); }});
  // The second SELECT still reports three messages, which shows that UNSELECT kept the marked one.
  // CLOSE then removes UID 8 without any EXPUNGE line, which leaves two entries.
  d.push_back({"CloseExpungesSilentlyAndUnselectDoesNot",
               {{"a UNSELECT\r\n", "a OK UNSELECT completed.\r\n"},
                {"b SELECT INBOX\r\n", kSelected + "b OK [READ-WRITE] SELECT completed.\r\n"},
                {"c CLOSE\r\n", "c OK CLOSE completed.\r\n"},
                {"d NOOP\r\n", "d OK NOOP completed.\r\n"}},
               "Recv Line Error.",
               Dialogue::kSelected,
               [](MemoryView& v) { EXPECT_EQ(v.entries.size(), 2u); }});
  // What another session does reaches this one at its next command.
  d.push_back(
      {"ChangesOfOthersAreToldAtTheNextCommand",
       {{"a NOOP\r\n", "* 2 EXPUNGE\r\n* 3 EXISTS\r\n* 1 RECENT\r\na OK NOOP completed.\r\n",
         [](MemoryView& v) {
           // The expunge has to be told before the arrival: UID 7 was number 2, and only with it
           // gone is the new message number 3. The single recent message is now UID 9, as 7 was
           // the recent one before.
           v.Remove(7);
           v.Add(9, 0, {}, true, kMessage3);
         }},
        {"b FETCH 1 FLAGS\r\n",
         "* 1 FETCH (FLAGS (\\Answered \\Seen))\r\n* 1 FETCH (FLAGS (\\Answered \\Seen))\r\n"
         "b OK FETCH completed.\r\n",
         [](MemoryView& v) { v.entries[0].message.flags.system |= kAnswered; }},
        // An expunge is held back during FETCH, STORE and SEARCH.
        {"c FETCH 2 UID\r\n", "* 2 FETCH (UID 8)\r\nc OK FETCH completed.\r\n",
         [](MemoryView& v) { v.Remove(8); }},
        {"d SEARCH ALL\r\n", "* SEARCH 1 2 3\r\nd OK SEARCH completed.\r\n"},
        {"e UID SEARCH ALL\r\n", "* 2 EXPUNGE\r\n* SEARCH 3 9\r\ne OK UID SEARCH completed.\r\n"},
        {"f FETCH 2 BODY[]\r\n", "f NO Some of the messages were expunged meanwhile.\r\n",
         [](MemoryView& v) { v.Remove(9); }},
        {"g CHECK\r\n", "* 2 EXPUNGE\r\ng OK CHECK completed.\r\n"},
        {"h FETCH 1 BODY[]\r\n", "h NO FETCH failed: Message File Read Error.\r\n",
         [](MemoryView& v) { v.entries[0].stored = "unreadable"; }},
        // EXPUNGE takes what another session marked \Deleted; so does CLOSE,
        // without telling.
        {"i EXPUNGE\r\n",
         "* 1 FETCH (FLAGS (\\Answered \\Deleted \\Seen))\r\n* 1 EXPUNGE\r\n"
         "i OK EXPUNGE completed.\r\n",
         [](MemoryView& v) { v.entries[0].message.flags.system |= kDeleted; }},
        {"j CLOSE\r\n", "j OK CLOSE completed.\r\n",
         [](MemoryView& v) { v.Add(10, kDeleted, {}, false, kMessage3); }}},
       "Recv Line Error.",
       Dialogue::kSelected,
       [](MemoryView& v) { EXPECT_TRUE(v.entries.empty()); }});
  return d;
}

class ImapDialogueTest : public ::testing::TestWithParam<Dialogue> {};

TEST_P(ImapDialogueTest, Runs) {
  const Dialogue& d = GetParam();
  MemoryView view;
  StandardInbox(view);
  std::vector<Exchange> exchanges;
  // The opening commands are ordinary exchanges in the same list, so they take part in the chunk
  // count: in a dialogue that starts selected, the first exchange of its own has index 2.
  if (d.start != Dialogue::kFresh)
    exchanges.push_back({"a0 LOGIN alice secret\r\n", "a0" + kLoggedIn});
  if (d.start == Dialogue::kSelected) {
    exchanges.push_back(
        {"a1 SELECT INBOX\r\n", kSelected + "a1 OK [READ-WRITE] SELECT completed.\r\n"});
  }
  exchanges.insert(exchanges.end(), d.exchanges.begin(), d.exchanges.end());
  ScriptedConnection script;
  std::map<int, std::function<void()>> hooks;
  std::string expected = kGreeting;
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    script.AddChunk(exchanges[i].client);
    // The index in the full list is the key by which HookedConnection finds the hook, so it runs
    // after the reply to the exchange before and ahead of this client chunk.
    if (exchanges[i].before)
      hooks[static_cast<int>(i)] = [&view, f = exchanges[i].before] { f(view); };
    expected += exchanges[i].server;
  }
  HookedConnection connection(script, std::move(hooks));
  RecordingHost host;
  ImapSession session(connection, host, view, "alice", "secret");
  std::string failure;
  // Run returns normally after LOGOUT and throws when the session ends in another way, so an empty
  // failure text stands for LOGOUT.
  try {
    session.Run();
  } catch (const MError& e) {
    failure = e.what();
  }
  // The output is compared as one text from the greeting on, so a surplus, missing or misplaced
  // line anywhere in the session fails the test.
  EXPECT_EQ(script.sent(), expected);
  EXPECT_EQ(failure, d.failure);
  if (d.after) d.after(view);
}

// The same dialogue over a real loopback connection, the session on a
// thread of its own as the server runs it: each client chunk is sent once
// the reply to the one before has come whole.
TEST_P(ImapDialogueTest, RunsOverTcp) {
  const Dialogue& d = GetParam();
  MemoryView view;
  StandardInbox(view);
  std::vector<Exchange> exchanges;
  if (d.start != Dialogue::kFresh)
    exchanges.push_back({"a0 LOGIN alice secret\r\n", "a0" + kLoggedIn});
  if (d.start == Dialogue::kSelected) {
    exchanges.push_back(
        {"a1 SELECT INBOX\r\n", kSelected + "a1 OK [READ-WRITE] SELECT completed.\r\n"});
  }
  exchanges.insert(exchanges.end(), d.exchanges.begin(), d.exchanges.end());

  // Port 0 lets the system choose a free port, which ListenTcp hands back for the client to
  // connect to; tests running side by side do not collide.
  std::uint16_t port = 0;
  int listen_fd = ListenTcp("127.0.0.1", 0, 1, &port);
  ASSERT_GE(listen_fd, 0);
  RecordingHost host;
  // An empty text means that the session ended with LOGOUT, so the start value has to be something
  // else, or a session that never finished would look like that.
  std::string failure = "<not run>";
  ImapSessionTiming timing;
  timing.autologout = std::chrono::seconds(20);  // bounds the thread if the client stalls
  timing.login_time = std::chrono::seconds(20);
  std::thread server([&] {
    int fd = AcceptTcp(listen_fd);
    // One client is all this test serves, so the listening socket is closed as soon as that client
    // has been accepted.
    CloseFd(listen_fd);
    TcpConnection connection(fd);
    ImapSession session(connection, host, view, "alice", "secret", timing);
    try {
      session.Run();
      failure = "";
    } catch (const MError& e) {
      failure = e.what();
    }
  });
  {
    TcpConnection client(ConnectTcp("127.0.0.1", port));
    std::string received;
    std::string expected = kGreeting;
    char buffer[4096];
    // Waits until at least this many bytes have come in total. It gives up on a closed connection,
    // an error or ten seconds of silence, and the short text then fails the comparison below.
    // Bytes beyond the size are kept, so a reply that is too long shows up there too.
    auto read_until = [&](std::size_t size) {
      while (received.size() < size) {
        long got = client.Receive(buffer, sizeof buffer, std::chrono::seconds(10));
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
      }
    };
    // The server speaks first: the greeting has to be in before the first command goes out.
    read_until(expected.size());
    for (const Exchange& e : exchanges) {
      if (e.before) {
        // The session uses the same view on its own thread, so the change is made under the view's
        // mutex. A before function must not lock that mutex itself, since a std::mutex cannot be
        // taken twice by one thread.
        std::lock_guard<std::mutex> lock(view.mutex);
        e.before(view);
      }
      ASSERT_TRUE(client.SendAll(e.client));
      expected += e.server;
      read_until(expected.size());
    }
    EXPECT_EQ(received, expected);
  }  // the client closes
  // The server thread writes the failure text and uses the view. After the join both can be read
  // here without a lock.
  server.join();
  EXPECT_EQ(failure, d.failure);
  if (d.after) d.after(view);
}

INSTANTIATE_TEST_SUITE_P(Dialogues, ImapDialogueTest, ::testing::ValuesIn(AllDialogues()),
                         [](const auto& info) { return info.param.name; });

// The script closes after the second login, which is why Run throws here. One failed login gives
// exactly one report and one pause of the configured length; the successful one adds neither.
TEST(ImapSessionTest, FailedLoginsAreReportedAndPaused) {
  MemoryView view;
  ScriptedConnection script({"a LOGIN mallory guess\r\n", "b LOGIN alice secret\r\n"});
  RecordingHost host;
  ImapSessionTiming timing;
  timing.failed_login_delay = milliseconds(1234);
  ImapSession session(script, host, view, "alice", "secret", timing);
  EXPECT_THROW(session.Run(), MError);
  EXPECT_EQ(host.failed_users, std::vector<std::string>{"mallory"});
  EXPECT_EQ(host.logged_in, std::vector<std::string>{"alice"});
  EXPECT_EQ(host.pauses, std::vector<milliseconds>{milliseconds(1234)});
}

TEST(ImapSessionTest, FetchAnswersGoOutInBlocks) {
  MemoryView view;
  // Each message is stored as its end line alone. The UIDs run from 1 without a gap, so UID and
  // sequence number are the same in every expected line.
  for (std::uint32_t uid = 1; uid <= 1200; ++uid) view.Add(uid, 0, {}, false, ".\r\n");
  ScriptedConnection script(
      {"a LOGIN alice secret\r\n", "b EXAMINE INBOX\r\n", "c FETCH 1:* (UID)\r\n"});
  RecordingHost host;
  ImapSession session(script, host, view, "alice", "secret");
  EXPECT_THROW(session.Run(), MError);
  std::vector<std::string> blocks;
  // Looks at the separate sends, not the joined text, to see where the answer was cut. The tagged
  // completion line has no " FETCH (" in it and is left out.
  for (const std::string& sent : script.sends()) {
    if (sent.find(" FETCH (") != std::string::npos) blocks.push_back(sent);
  }
  ASSERT_EQ(blocks.size(), 3u);  // 500, 500 and 200 messages
  std::string expected;
  for (int n = 1; n <= 1200; ++n) {
    expected += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + ")\r\n";
  }
  // Joined together, the blocks must give the whole list, so nothing is lost, repeated or
  // reordered where one ends. The two checks below show that the cuts fall between messages.
  EXPECT_EQ(blocks[0] + blocks[1] + blocks[2], expected);
  EXPECT_TRUE(blocks[1].starts_with("* 501 FETCH (UID 501)\r\n"));
  EXPECT_TRUE(blocks[2].starts_with("* 1001 FETCH (UID 1001)\r\n"));
}

TEST(ImapSessionTest, SilentClientsAreLoggedOut) {
  struct Case {
    bool logged_in;
    std::string bye;
  };
  const Case cases[] = {{false, "* BYE No login in time.\r\n"},
                        {true, "* BYE Autologout; idle for too long.\r\n"}};
  for (const Case& c : cases) {
    MemoryView view;
    ScriptedConnection script;
    if (c.logged_in) script.AddChunk("a LOGIN alice secret\r\n");
    script.AddSilence(milliseconds(400));
    RecordingHost host;
    ImapSessionTiming timing;
    // The limit under test is 50 ms and the other a minute, so the one that runs out during the
    // 400 ms of silence is known. Before login it must be login_time, and after it autologout.
    timing.login_time = c.logged_in ? milliseconds(60000) : milliseconds(50);
    timing.autologout = c.logged_in ? milliseconds(50) : milliseconds(60000);
    ImapSession session(script, host, view, "alice", "secret", timing);
    try {
      session.Run();
      ADD_FAILURE() << "the session did not end";
    } catch (const MError& e) {
      // Both time limits end the session with the same failure text as a client that closes, so
      // only the BYE line tells them apart.
      EXPECT_STREQ(e.what(), "Recv Line Error.");
    }
    EXPECT_TRUE(script.sent().ends_with(c.bye)) << script.sent();
  }
}

// TLS as the server offers it: the second connection stands for the TLS
// stream.
class FakeTls final : public ImapSessionTls {
 public:
  FakeTls(bool required, ScriptedConnection& inner) : required_(required), inner_(inner) {}
  bool CanStartTls() const override { return true; }
  bool TlsActive() const override { return active_; }
  bool TlsRequired() const override { return required_; }
  // From here on the session has to talk to the returned connection and ask TlsActive anew. The
  // inner connection is not owned and must outlive this object.
  Connection& StartTls() override {
    active_ = true;
    return inner_;
  }

 private:
  bool required_;
  bool active_ = false;
  ScriptedConnection& inner_;
};

TEST(ImapSessionTest, StartTlsDropsWhatWasSentInTheClearAndLiftsLoginDisabled) {
  MemoryView view;
  // The third chunk carries a LOGIN behind STARTTLS, so it is already in the session's hands when
  // TLS begins. It must be dropped: if it were handled afterwards, text sent in the clear would
  // pass for text that came over TLS.
  ScriptedConnection plain(
      {"a CAPABILITY\r\n", "b LOGIN alice secret\r\n", "c STARTTLS\r\nd LOGIN alice secret\r\n"});
  // The client starts over on the TLS stream. No second greeting is sent there, and the
  // capabilities no longer list STARTTLS or LOGINDISABLED but offer AUTH=PLAIN instead.
  ScriptedConnection secure({"e CAPABILITY\r\n", "f LOGIN alice secret\r\n"});
  FakeTls tls(true, secure);
  RecordingHost host;
  ImapSession session(plain, host, view, "alice", "secret", {}, &tls);
  EXPECT_THROW(session.Run(), MError);
  EXPECT_EQ(plain.sent(),
            "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE STARTTLS "
            "LOGINDISABLED] Haldwick/2.0 starting.\r\n"
            "* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE STARTTLS "
            "LOGINDISABLED\r\na OK CAPABILITY completed.\r\n"
            "b NO [PRIVACYREQUIRED] TLS required: send STARTTLS first.\r\n"
            "c OK Begin TLS negotiation now.\r\n");
  // The LOGIN sent with STARTTLS in the clear is never answered.
  EXPECT_EQ(secure.sent(),
            "* CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS UNSELECT ID NAMESPACE IDLE AUTH=PLAIN SASL-IR\r\n"
            "e OK CAPABILITY completed.\r\nf" +
                kLoggedIn);
  // The LOGIN refused for lack of TLS was turned away before its password counted, so it is not
  // reported as a failed login.
  EXPECT_TRUE(host.failed_users.empty());
}

}  // namespace
}  // namespace haldwick::imap
