// MPOP3Session: dialogue tables run against a scripted peer and over a real
// loopback connection, then the cases that need a mailbox of their own.
#include "pop3/pop3_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/error.h"
#include "platform/heap.h"
#include "platform/notice.h"
#include "platform/tcp.h"
#include "support/mailbox_fixture.h"
#include "support/one_session_server.h"
#include "support/scripted_connection.h"
#include "support/test_sockets.h"

namespace haldwick::testing {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;

const std::string kGreeting = "+OK Haldwick/2.0 starting.\r\n";
// Two senders use this text. For a QUIT before login the session sends it itself, and after a
// completed Update it is DriveSession, standing in for the server thread, that sends it.
const std::string kSignOff = "+OK Haldwick/2.0 signing off.\r\n";
// The same list is expected before login and after it, so rows of both states share this constant.
const std::string kCapa = "+OK\r\nUSER\r\nTOP\r\nUIDL\r\nIMPLEMENTATION Haldwick/2.0\r\n.\r\n";
const std::string kErr = "-ERR\r\n";
const std::string kOk = "+OK\r\n";

// 120, 340 and 560 octets; the second holds a dot-stuffed line.
const std::string kHeader1 =
    "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: first\r\n\r\n";
// The stored text is 123 bytes: 64 of header, 12 for "Hello Bob." with its CR LF, 42 letters, a CR
// LF, and the end line ".\r\n". The size that LIST and STAT report leaves out the three bytes of
// the end line, which gives 120. kHeader1 has to stand above this line, because constants of one
// source file are initialised in the order of their definitions.
const std::string kMessage1 = kHeader1 + "Hello Bob.\r\n" + std::string(42, 'b') + "\r\n.\r\n";
// The size counts the stuffed form as stored: 44 bytes of header, 32 for the line with both its
// dots, 262 letters and a CR LF make 340. Changing a text here also changes the LIST, STAT and TOP
// replies written out in the dialogues below.
const std::string kMessage2 =
    "From: carol@example.org\r\nSubject: second\r\n\r\n"
    "..a line that began with a dot\r\n" +
    std::string(262, 'c') + "\r\n.\r\n";
// 42 bytes of header, 516 letters and a CR LF make 560. With the other two messages that gives the
// total of 1020 in the STAT replies.
const std::string kMessage3 =
    "From: dave@example.org\r\nSubject: third\r\n\r\n" + std::string(516, 'd') + "\r\n.\r\n";
// "uid three" is outside the RFC's form: UIDL sends its token.
const std::string kToken3 = "~H4d0d1f0e523e8b9a07130fcd084994e2";

// The order sets the message numbers: the first entry is message 1. Each entry holds the file
// name, the unique id as written in the list, and the stored text with its end line.
std::vector<FixtureMail> StandardMails() {
  return {{"m1.eml", "uid-one", kMessage1},
          {"m2.eml", "uid-two", kMessage2},
          {"m3.eml", "uid three", kMessage3}};
}

// The client sends `client` as one chunk; the server answers `server`
// (empty: no answer).
struct Exchange {
  // In a scripted run one chunk is handed over as one unit, so rows can place a chunk boundary
  // inside a command or even between CR and LF.
  std::string client;
  // A reply of several lines is written as one string, because the scripted run expects it to go
  // out in a single send.
  std::string server;
};

// Rows fill these fields by position, so a row that wants to change a late field such as over_tcp
// must spell out all those before it. The defaults fit the common row: logged in as alice and run
// over both transports.
struct Dialogue {
  std::string name;
  std::vector<Exchange> exchanges;
  // The session's failure text, or "" when it ended with QUIT, the update and
  // the sign-off. After the last exchange the client closes.
  std::string failure;
  // Logs in as alice / secret first.
  bool login = true;
  // The credentials the session is set up to accept, not what the client sends. The automatic
  // login has alice and secret built in, so a row with other credentials must set login to false
  // and send its own USER and PASS.
  std::string user = "alice";
  std::string password = "secret";
  // False when the outcome depends on where a chunk ends, which a real
  // connection does not keep.
  bool over_tcp = true;
};

// Names the row when gtest prints a failing parameter.
void PrintTo(const Dialogue& d, std::ostream* os) { *os << d.name; }

const std::string kQuitDone = "";
// This is more than an expected text: RunOverTcp compares a row's failure with it to decide
// whether the client has to close the connection itself.
const std::string kClosed = "Recv Line Error.";

// The rows share one mailbox layout and must leave it as it was, since the test compares snapshots
// before and after. A row may therefore mark messages only if it takes the marks back with RSET or
// ends without a completed QUIT. Deletions that reach the disk have tests of their own further
// down.
std::vector<Dialogue> AllDialogues() {
  const std::string u40(40, 'u'), u41(41, 'u'), p40(40, 'p'), p41(41, 'p');
  std::vector<Dialogue> d;
  // Authorization state.
  d.push_back({"LoginThenQuit",
               {{"USER alice\r\n", kOk}, {"PASS secret\r\n", kOk}, {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  // Only the command word ignores case. The credentials keep theirs, as the rows with "Secret" and
  // "Alice" show.
  d.push_back({"CommandWordsIgnoreCase",
               {{"user alice\r\n", kOk},
                {"pAsS secret\r\n", kOk},
                {"stat\r\n", "+OK 3 1020\r\n"},
                {"quit\r\n", kSignOff}},
               kQuitDone,
               false});
  // 40 bytes is the longest name and password accepted; u41 and p41 in the next rows are one byte
  // over. The row also has to change the expected credentials, or the login would fail for another
  // reason.
  d.push_back(
      {"CredentialsOf40BytesAreAccepted",
       {{"USER " + u40 + "\r\n", kOk}, {"PASS " + p40 + "\r\n", kOk}, {"QUIT\r\n", kSignOff}},
       kQuitDone,
       false,
       u40,
       p40});
  // An overlong name leaves no accepted user, so the following PASS is told to send USER first.
  // The session itself goes on and a normal login still works.
  d.push_back({"TooLongUserNameIsRefusedAndSessionGoesOn",
               {{"USER " + u41 + "\r\n", "-ERR Too long user name.\r\n"},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  // Unlike an overlong name, an overlong password is fatal: the refusal is sent and then the
  // session ends without reading another line.
  d.push_back({"TooLongPasswordEndsSession",
               {{"USER alice\r\n", kOk}, {"PASS " + p41 + "\r\n", "-ERR Too long password.\r\n"}},
               "Auth Error.",
               false});
  // "USER" with no blank is not taken as a USER command with an empty name. It gets the bare -ERR
  // of an unknown command and, like one, drops the name accepted before.
  d.push_back({"UserWithoutBlankClearsAcceptedUser",
               {{"USER alice\r\n", kOk},
                {"USER\r\n", kErr},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"}},
               kClosed,
               false});
  // Here the blank is present and the name after it is empty. That is refused with its own text
  // but leaves the earlier name in place, so PASS can follow. Compare the row above, where the
  // missing blank clears it.
  d.push_back({"EmptyUserNameKeepsEarlierUser",
               {{"USER alice\r\n", kOk},
                {"USER \r\n", "-ERR Missing user name argumant.\r\n"},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  d.push_back({"UnknownCommandBetweenUserAndPassClearsUser",
               {{"USER alice\r\n", kOk},
                {"NOOP\r\n", kErr},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"}},
               kClosed,
               false});
  d.push_back(
      {"PassBeforeUser", {{"PASS secret\r\n", "-ERR Send USER first.\r\n"}}, kClosed, false});
  // Each failed PASS uses up the accepted name, so a second PASS without a new USER is refused
  // before its password is looked at. A wrong name is not revealed at USER: "Alice" gets +OK and
  // fails at PASS with the same text as a wrong password.
  d.push_back({"WrongPasswordNeedsUserAgain",
               {{"USER alice\r\n", kOk},
                {"PASS Secret\r\n", "-ERR Authentication failure.\r\n"},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                {"USER Alice\r\n", kOk},
                {"PASS secret\r\n", "-ERR Authentication failure.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  // The argument is everything after the first blank, taken without trimming, so "secret " is a
  // different password from "secret".
  d.push_back({"PasswordWithTrailingBlankIsWrong",
               {{"USER alice\r\n", kOk},
                {"PASS secret \r\n", "-ERR Authentication failure.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  // Refusals other than a wrong password do not count; the third wrong one
  // is answered and ends the session.
  d.push_back({"ThirdWrongPasswordEndsSession",
               {{"USER alice\r\n", kOk},
                {"PASS guess1\r\n", "-ERR Authentication failure.\r\n"},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS \r\n", "-ERR Missing password argumant.\r\n"},
                {"USER mallory\r\n", kOk},
                {"PASS secret\r\n", "-ERR Authentication failure.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS guess3\r\n", "-ERR Authentication failure.\r\n"},
                {"USER alice\r\n", ""}},
               "Auth Error.",
               false});
  // An empty password also uses up the accepted name, though it does not count as a wrong guess.
  d.push_back({"EmptyPasswordIsRefused",
               {{"USER alice\r\n", kOk},
                {"PASS \r\n", "-ERR Missing password argumant.\r\n"},
                {"PASS secret\r\n", "-ERR Send USER first.\r\n"}},
               kClosed,
               false});
  // The first blank separates the command from its argument, so the second belongs to the name. "
  // alice" is accepted as a name and then matches no account at PASS.
  d.push_back({"TwoBlanksOfferANameStartingWithABlank",
               {{"USER  alice\r\n", kOk}, {"PASS secret\r\n", "-ERR Authentication failure.\r\n"}},
               kClosed,
               false});
  // The client gets a normal sign-off, yet the session ends with a failure text. That throw keeps
  // control from reaching Transaction and Update in DriveSession, so nothing can be deleted
  // without a login.
  d.push_back({"QuitBeforeLoginDeletesNothing", {{"QUIT\r\n", kSignOff}}, "Auth Error.", false});
  // With empty expected credentials an empty name and password would match if they were compared.
  // Both are refused as missing before any comparison, so such an account cannot be entered.
  d.push_back({"EmptyExpectedCredentialsLetNobodyIn",
               {{"USER \r\n", "-ERR Missing user name argumant.\r\n"},
                {"USER alice\r\n", kOk},
                {"PASS \r\n", "-ERR Missing password argumant.\r\n"}},
               kClosed,
               false,
               "",
               ""});
  // "QUIT " with a trailing blank is not QUIT, and an empty line is just another unknown command.
  // Neither ends the session, as the login after them shows.
  d.push_back({"OtherCommandsBeforeLoginAreRefused",
               {{"STAT\r\n", kErr},
                {"QUIT \r\n", kErr},
                {"\r\n", kErr},
                {"USER alice\r\n", kOk},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});
  // CAPA is the exception to the rule that another command between USER and PASS clears the name:
  // here it comes between them and PASS still succeeds.
  d.push_back({"CapaBeforeLoginKeepsAcceptedUser",
               {{"CAPA\r\n", kCapa},
                {"USER alice\r\n", kOk},
                {"capa\r\n", kCapa},
                {"PASS secret\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone,
               false});

  // Transaction state.
  d.push_back({"StatListUidlOfThreeMessages",
               {{"STAT\r\n", "+OK 3 1020\r\n"},
                {"LIST\r\n", "+OK\r\n1 120\r\n2 340\r\n3 560\r\n.\r\n"},
                {"UIDL\r\n", "+OK\r\n1 uid-one\r\n2 uid-two\r\n3 " + kToken3 + "\r\n.\r\n"},
                {"UIDL 1\r\n", "+OK 1 uid-one\r\n"},
                {"UIDL 3\r\n", "+OK 3 " + kToken3 + "\r\n"},
                {"LIST 3\r\n", "+OK 3 560\r\n"},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // A marked message keeps its number but answers as if it did not exist, and the others are not
  // renumbered: message 3 stays 3. STAT drops by the 340 octets of message 2, from 1020 to 680,
  // and RSET brings them back.
  d.push_back({"DeletedMessageIsHiddenUntilRset",
               {{"DELE 2\r\n", kOk},
                {"STAT\r\n", "+OK 2 680\r\n"},
                {"LIST\r\n", "+OK\r\n1 120\r\n3 560\r\n.\r\n"},
                {"UIDL\r\n", "+OK\r\n1 uid-one\r\n3 " + kToken3 + "\r\n.\r\n"},
                {"LIST 2\r\n", kErr},
                {"RETR 2\r\n", kErr},
                {"DELE 2\r\n", kErr},
                {"TOP 2 0\r\n", kErr},
                {"UIDL 2\r\n", kErr},
                {"LIST 3\r\n", "+OK 3 560\r\n"},
                {"RSET\r\n", kOk},
                {"STAT\r\n", "+OK 3 1020\r\n"},
                {"RETR 2\r\n", kOk + kMessage2},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // With all three marked, the listings are still well formed: +OK followed directly by the end
  // line. The RSET before QUIT is what keeps the files on disk.
  d.push_back({"DeleteEverythingThenRset",
               {{"DELE 1\r\n", kOk},
                {"DELE 2\r\n", kOk},
                {"DELE 3\r\n", kOk},
                {"STAT\r\n", "+OK 0 0\r\n"},
                {"LIST\r\n", "+OK\r\n.\r\n"},
                {"UIDL\r\n", "+OK\r\n.\r\n"},
                {"rset\r\n", kOk},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // The number may have leading blanks, a plus sign or leading zeros, but nothing may follow it.
  // 4294967298 is 2 to the power 32 plus 2; cut down to 32 bits it would become 2 and list message
  // 2, so it must be refused as too large. "LIST " with an empty argument is an error, while
  // "LIST" without a blank lists all.
  d.push_back({"MessageArgumentRule",
               {{"LIST 0\r\n", kErr},
                {"LIST 4\r\n", kErr},
                {"LIST -1\r\n", kErr},
                {"LIST x\r\n", kErr},
                {"LIST \r\n", kErr},
                {"LIST 2 \r\n", kErr},
                {"LIST 4294967298\r\n", kErr},
                {"LIST 003\r\n", "+OK 3 560\r\n"},
                {"LIST +2\r\n", "+OK 2 340\r\n"},
                {"LIST  2\r\n", "+OK 2 340\r\n"},
                {"list 1\r\n", "+OK 1 120\r\n"},
                {"RETR 0\r\n", kErr},
                {"RETR 4\r\n", kErr},
                {"RETR \r\n", kErr},
                {"RETR\r\n", kErr},
                {"DELE 0\r\n", kErr},
                {"DELE x\r\n", kErr},
                {"UIDL 4\r\n", kErr},
                {"UIDL 002\r\n", "+OK 2 uid-two\r\n"},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // The file already holds dot-stuffed lines and the end line, so RETR adds just the +OK in front.
  // Stuffing it again or adding a second end line would break the comparison with the stored text.
  d.push_back({"RetrSendsStoredTextUnchanged",
               {{"RETR 1\r\n", kOk + kMessage1},
                {"retr 2\r\n", kOk + kMessage2},
                {"RETR 3\r\n", kOk + kMessage3},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // Commands without arguments must match exactly: a trailing blank or extra letters make them
  // unknown. USER and PASS are unknown as well once the login is done, and none of these refusals
  // ends the session.
  d.push_back({"NoopAndUnknownCommands",
               {{"NOOP\r\n", kOk},
                {"NOOP \r\n", kErr},
                {"STAT \r\n", kErr},
                {"STATUS\r\n", kErr},
                {"USER alice\r\n", kErr},
                {"PASS secret\r\n", kErr},
                {"\r\n", kErr},
                {"XYZZY 1\r\n", kErr},
                {"QUIT \r\n", kErr},
                {"CAPA\r\n", kCapa},
                {"quit\r\n", kSignOff}},
               kQuitDone});
  // The header goes out with its empty line, then up to the asked number of body lines, then the
  // end line. Message 1 has two body lines, so 2, 3 and 10 all give the whole message. The stuffed
  // line of message 2 counts as one line and keeps both dots.
  d.push_back({"TopSendsHeaderAndAskedBodyLines",
               {{"TOP 1 0\r\n", kOk + kHeader1 + ".\r\n"},
                {"TOP 1 1\r\n", kOk + kHeader1 + "Hello Bob.\r\n.\r\n"},
                {"TOP 1 2\r\n", kOk + kMessage1},
                {"TOP 1 3\r\n", kOk + kMessage1},
                {"top 1 10\r\n", kOk + kMessage1},
                {"TOP 2 1\r\n",
                 "+OK\r\nFrom: carol@example.org\r\nSubject: second\r\n\r\n"
                 "..a line that began with a dot\r\n.\r\n"},
                {"TOP 1  1\r\n", kOk + kHeader1 + "Hello Bob.\r\n.\r\n"},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // Blanks are judged differently by position: two before the message number are refused, whereas
  // the row above accepts two before the line count. A blank after the count is refused, and so is
  // a missing count.
  d.push_back({"TopRefusals",
               {{"TOP 1\r\n", kErr},
                {"TOP  1 0\r\n", kErr},
                {"TOP 1 x\r\n", kErr},
                {"TOP 1 -1\r\n", kErr},
                {"TOP 1 0 \r\n", kErr},
                {"TOP 0 1\r\n", kErr},
                {"TOP 4 1\r\n", kErr},
                {"TOP x 1\r\n", kErr},
                {"TOP \r\n", kErr},
                {"TOP\r\n", kErr},
                {"QUIT\r\n", kSignOff}},
               kQuitDone});

  // Receiving lines.
  d.push_back({"TwoCommandsInOnePacketEndSession",
               {{"NOOP\r\n", kOk}, {"STAT\r\nLIST\r\n", ""}},
               "Recv Line Format Error."});
  // The LF stays inside the line, so the session sees one command, "STAT\nNOOP", and gives one
  // -ERR for it. Had LF ended the line, there would be two replies.
  d.push_back({"LoneLfDoesNotEndLine",
               {{"STAT\n", ""}, {"NOOP\r\n", kErr}, {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // The end of a line has to be looked for in everything collected so far, not just in the newest
  // chunk: here the CR arrives in one chunk and the LF in the next.
  d.push_back({"LineSplitOverChunks",
               {{"ST", ""}, {"AT\r", ""}, {"\n", "+OK 3 1020\r\n"}, {"QUIT\r\n", kSignOff}},
               kQuitDone});
  // A chunk counts up to its first NUL, so "STAT\0garbage" adds just "STAT" and the next chunk
  // completes the line. If a real connection joined the two chunks, the CR LF would be cut off
  // with the rest, hence no run over TCP. The s suffix is needed because a string built from a
  // plain literal would itself stop at the NUL.
  d.push_back(
      {"NulCutsItsChunk",
       {{"STAT\0garbage"s, ""}, {"\r\n", "+OK 3 1020\r\n"}, {"QU\0"s, ""}, {"IT\r\n", kSignOff}},
       kQuitDone,
       true,
       "alice",
       "secret",
       false});
  // The limit of 8192 bytes includes the CR LF. 8190 letters plus 2 just fit and are answered as
  // an unknown command; 8191 plus 2 are one byte too many and end the session without a reply.
  d.push_back({"LineOf8KiBIsReadOneMoreEndsSession",
               {{std::string(8190, 'X') + "\r\n", kErr}, {std::string(8191, 'X') + "\r\n", ""}},
               "Recv Line Format Error."});
  // 5000 bytes are kept while waiting for the CR LF; the next 4000 make 9000, over the 8192 limit.
  // The session must stop there, or a client that sends no line end could make it collect without
  // bound.
  d.push_back({"LineGrowingPast8KiBWithoutCrLfEndsSession",
               {{std::string(5000, 'X'), ""}, {std::string(4000, 'X'), ""}},
               "Recv Line Format Error."});

  // Ways out that delete nothing.
  d.push_back({"ClientClosesAfterDele", {{"DELE 1\r\n", kOk}, {"DELE 3\r\n", kOk}}, kClosed});
  d.push_back({"ClientClosesBeforeLogin", {{"USER alice\r\n", kOk}}, kClosed, false});
  d.push_back({"TooLongPasswordAfterNothingElse",
               {{"USER alice\r\n", kOk},
                {"PASS " + std::string(200, 'p') + "\r\n", "-ERR Too long password.\r\n"}},
               "Auth Error.",
               false});
  // The QUIT is complete, but the bytes behind it make the chunk a format error, so it is not
  // obeyed and the mark on message 1 is dropped.
  d.push_back({"DataAfterCrLfAfterDele",
               {{"DELE 1\r\n", kOk}, {"QUIT\r\nNOOP\r\n", ""}},
               "Recv Line Format Error."});
  return d;
}

enum class Transport { kScripted, kTcp };

void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::kTcp ? "tcp" : "scripted"); }

struct Outcome {
  std::string transcript;  // everything the client received
  std::string failure;
};

// The transcript a dialogue must produce, and its replies one by one.
std::vector<std::string> ExpectedReplies(const Dialogue& d) {
  std::vector<std::string> replies = {kGreeting};
  if (d.login) {
    replies.push_back(kOk);
    replies.push_back(kOk);
  }
  for (const Exchange& e : d.exchanges) {
    if (!e.server.empty()) replies.push_back(e.server);
  }
  return replies;
}

// Runs one session on the calling thread as the server thread would:
// the sign-off follows a returned Update. Returns the failure text or "".
std::string DriveSession(Connection& peer, const std::string& dir, const std::string& user,
                         const std::string& password,
                         const POP3SessionTiming& timing = TestSessionTiming()) {
  // The four calls must come in this order. Any of them may throw MError, which skips the rest: a
  // failure in Authorization or Transaction keeps Update from running, and a failed Update keeps
  // the sign-off from being sent. The text is copied into the returned string before the exception
  // goes away.
  try {
    MPOP3Session session(timing);
    session.InitializeMailbox(peer, user, password, dir);
    session.Authorization();
    session.Transaction();
    session.Update();
    peer.SendAll(kSignOff);
    return "";
  } catch (const MError& e) {
    return e.what();
  }
}

// Queues the whole client side before the session starts, so nothing here reacts to replies. The
// peer's individual sends are handed back as well, because the joined transcript cannot show
// whether one reply was split.
Outcome RunScripted(const Dialogue& d, const std::string& dir, std::vector<std::string>* sends) {
  ScriptedConnection peer;
  if (d.login) {
    peer.AddChunk("USER alice\r\n");
    peer.AddChunk("PASS secret\r\n");
  }
  for (const Exchange& e : d.exchanges) peer.AddChunk(e.client);
  Outcome outcome;
  outcome.failure = DriveSession(peer, dir, d.user, d.password);
  outcome.transcript = peer.sent();
  *sends = peer.sends();
  return outcome;
}

// Reads until `received` holds `want` bytes, the peer closes or `limit`
// passes.
void ReadUntil(Connection& client, std::string* received, std::size_t want,
               milliseconds limit = milliseconds(10000)) {
  // A fixed deadline, not a time per read: each Receive gets just what is left of it, so a peer
  // sending a byte now and then cannot stretch the wait. `want` is the total length of `received`,
  // not the number of further bytes. A timeout is not reported; the caller sees it as a transcript
  // that is too short.
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (received->size() < want) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    long n = client.Receive(buffer, sizeof(buffer), left);
    if (n <= 0) return;
    received->append(buffer, static_cast<std::size_t>(n));
  }
}

Outcome RunOverTcp(const Dialogue& d, const std::string& dir) {
  // Plays the dialogue in step with the server: after each chunk it waits until the transcript is
  // as long as all the replies expected so far. Sending ahead would let two commands arrive
  // together, which the session treats as a format error.
  OneSessionServer server(d.user, d.password, dir);
  int fd = ConnectTcp("127.0.0.1", server.port());
  EXPECT_GE(fd, 0);
  TcpConnection client(fd);
  Outcome outcome;
  std::string expected = kGreeting;
  ReadUntil(client, &outcome.transcript, expected.size());
  std::vector<std::string> chunks;
  if (d.login) {
    for (const char* line : {"USER alice\r\n", "PASS secret\r\n"}) {
      client.SendAll(line);
      expected += kOk;
      ReadUntil(client, &outcome.transcript, expected.size());
    }
  }
  for (const Exchange& e : d.exchanges) {
    client.SendAll(e.client);
    expected += e.server;
    if (e.server.empty()) {
      // Let the server take this chunk on its own; the dialogues that run
      // here end the same way when two chunks arrive together.
      std::this_thread::sleep_for(milliseconds(20));
    } else {
      ReadUntil(client, &outcome.transcript, expected.size());
    }
  }
  // Rows that expect the closed connection need the client to act, as the server would otherwise
  // wait for another line. In all other rows the server ends the session, and reading to its close
  // also catches bytes sent beyond the expected replies.
  if (d.failure == kClosed) {
    client.Shutdown();
  } else {
    ReadUntil(client, &outcome.transcript, std::string::npos);  // until the server closes
  }
  // If the session has not ended within ten seconds, the placeholder text takes the place of its
  // failure text. It matches no row, so a hanging server shows up as a failed comparison.
  outcome.failure = server.WaitForEnd(milliseconds(10000)).value_or("<still running>");
  return outcome;
}

class DialogueTest : public ::testing::TestWithParam<std::tuple<Dialogue, Transport>> {};

TEST_P(DialogueTest, ClientSendsServerAnswersSessionEnds) {
  const auto& [d, transport] = GetParam();
  MailboxFixture mailbox(StandardMails());
  const auto before = mailbox.Snapshot();
  std::string expected;
  for (const std::string& reply : ExpectedReplies(d)) expected += reply;

  Outcome outcome;
  if (transport == Transport::kScripted) {
    std::vector<std::string> sends;
    outcome = RunScripted(d, mailbox.dir(), &sends);
    // Checked for the scripted peer alone, since a TCP stream keeps no boundaries between sends.
    EXPECT_EQ(sends, ExpectedReplies(d)) << "every reply goes out in one send";
  } else {
    outcome = RunOverTcp(d, mailbox.dir());
  }
  EXPECT_EQ(outcome.transcript, expected);
  EXPECT_EQ(outcome.failure, d.failure);
  // None of these dialogues may change the mailbox: they delete nothing, or
  // take the marks back, or end without QUIT.
  EXPECT_EQ(mailbox.Snapshot(), before);
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, so a
// new dialogue's name must be a plain identifier not used by another row.
std::string DialogueName(const ::testing::TestParamInfo<std::tuple<Dialogue, Transport>>& info) {
  return std::get<0>(info.param).name +
         (std::get<1>(info.param) == Transport::kTcp ? "_Tcp" : "_Scripted");
}

// Gives a run over TCP to the rows that allow it, next to the scripted run that each row has.
std::vector<std::tuple<Dialogue, Transport>> AllRuns() {
  std::vector<std::tuple<Dialogue, Transport>> runs;
  for (const Dialogue& d : AllDialogues()) {
    runs.emplace_back(d, Transport::kScripted);
    if (d.over_tcp) runs.emplace_back(d, Transport::kTcp);
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Pop3, DialogueTest, ::testing::ValuesIn(AllRuns()), DialogueName);

// Logs in, sends `commands` one chunk each, and then the peer closes.
struct ScriptedRun {
  std::string failure;
  std::string after_login;  // what was sent after the two "+OK" of the login
};

// Queues the login and the commands, drives the whole session and cuts the greeting and the two
// login replies off the transcript, so callers compare just the answers to their own commands.
// Without a QUIT among the commands the session ends with the failure text of a closed connection.
ScriptedRun RunCommands(const std::string& dir, const std::vector<std::string>& commands) {
  ScriptedConnection peer({"USER alice\r\n", "PASS secret\r\n"});
  for (const std::string& c : commands) peer.AddChunk(c);
  ScriptedRun run;
  run.failure = DriveSession(peer, dir, "alice", "secret");
  std::string sent = peer.sent();
  const std::string login = kGreeting + kOk + kOk;
  EXPECT_EQ(sent.substr(0, login.size()), login);
  // substr throws when its start lies past the end. A session that failed before the login was
  // answered has a shorter transcript, and this gives an empty string for it instead.
  run.after_login = sent.size() > login.size() ? sent.substr(login.size()) : "";
  return run;
}

TEST(Pop3SessionTest, QuitAfterDeleRemovesFilesAndRewritesBothLists) {
  MailboxFixture mailbox(StandardMails());
  ScriptedRun run = RunCommands(mailbox.dir(), {"DELE 2\r\n", "QUIT\r\n"});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.after_login, kOk + kSignOff);
  EXPECT_FALSE(mailbox.Exists("m2.eml"));
  EXPECT_EQ(mailbox.Read("m1.eml"), kMessage1);
  EXPECT_EQ(mailbox.Read("m3.eml"), kMessage3);
  EXPECT_EQ(mailbox.FileNameList(), "m1.eml\r\nm3.eml\r\n");
  EXPECT_EQ(mailbox.UidlList(), "uid-one\r\nuid three\r\n");
  // The survivors, both lists and the IMAP index.
  EXPECT_EQ(mailbox.Snapshot().size(), 5u) << "no stray files left behind";
  EXPECT_TRUE(mailbox.Exists("IMAPINDEX.DAT"));

  // The next session numbers the survivors 1 and 2.
  run = RunCommands(mailbox.dir(), {"LIST\r\n", "UIDL 2\r\n", "QUIT\r\n"});
  // Message 3 is now number 2 with its 560 octets, but its token is the one it had before. A
  // client that remembers tokens therefore still recognises the message after the renumbering.
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.after_login, "+OK\r\n1 120\r\n2 560\r\n.\r\n+OK 2 " + kToken3 + "\r\n" + kSignOff);
}

TEST(Pop3SessionTest, QuitAfterDeletingEverythingLeavesEmptyLists) {
  MailboxFixture mailbox(StandardMails());
  ScriptedRun run =
      RunCommands(mailbox.dir(), {"DELE 1\r\n", "DELE 2\r\n", "DELE 3\r\n", "QUIT\r\n"});
  EXPECT_EQ(run.failure, "");
  for (const char* name : {"m1.eml", "m2.eml", "m3.eml"})
    EXPECT_FALSE(mailbox.Exists(name)) << name;
  EXPECT_EQ(mailbox.FileNameList(), "");
  EXPECT_EQ(mailbox.UidlList(), "");
}

TEST(Pop3SessionTest, UpdateWritesListsInCrLfFormWhateverTheyWereRead) {
  MailboxFixture mailbox;
  mailbox.Write("a", ".\r\n");
  mailbox.Write("b", ".\r\n");
  mailbox.Write("c", ".\r\n");
  // The name list mixes LF, a lone CR and a last line without an end; the id list mixes CR LF, LF
  // and no end. Both must read as three entries. Removing "b" and "ub" then leaves two each,
  // written back with CR LF throughout.
  mailbox.Write("FILENAMELIST.DAT", "a\nb\rc");
  mailbox.Write("UIDLLIST.DAT", "ua\r\nub\nuc");
  ScriptedRun run = RunCommands(mailbox.dir(), {"STAT\r\n", "DELE 2\r\n", "QUIT\r\n"});
  EXPECT_EQ(run.failure, "");
  // Each file holds the end line alone, which is not counted, so three messages add up to 0
  // octets.
  EXPECT_EQ(run.after_login, "+OK 3 0\r\n" + kOk + kSignOff);
  EXPECT_EQ(mailbox.FileNameList(), "a\r\nc\r\n");
  EXPECT_EQ(mailbox.UidlList(), "ua\r\nuc\r\n");
}

TEST(Pop3SessionTest, MessageFileRemovedByHandFailsTheCommandsThatReadIt) {
  struct Case {
    std::string command;
    std::string failure;
  };
  const Case cases[] = {
      {"STAT\r\n", "STAT Command Error."},      {"LIST\r\n", "LIST Command Error."},
      {"LIST 2\r\n", "LIST Command(2) Error."}, {"RETR 2\r\n", "RETR Command Error."},
      {"TOP 2 0\r\n", "TOP Command Error."},
  };
  // The login succeeds although m2.eml is gone: loading the mailbox needs the lists, and the file
  // is missed first by a command that reads it. The session then ends at once, the queued QUIT is
  // not reached, and the mark on message 1 has no effect on disk.
  for (const Case& c : cases) {
    MailboxFixture mailbox(StandardMails());
    mailbox.Remove("m2.eml");
    const auto before = mailbox.Snapshot();
    ScriptedRun run = RunCommands(mailbox.dir(), {"DELE 1\r\n", c.command, "QUIT\r\n"});
    EXPECT_EQ(run.failure, c.failure) << c.command;
    EXPECT_EQ(run.after_login, kOk) << c.command << ": nothing after the DELE reply";
    EXPECT_EQ(mailbox.Snapshot(), before) << c.command;
  }
}

TEST(Pop3SessionTest, DeletingAMessageWhoseFileIsGoneDropsItsEntry) {
  MailboxFixture mailbox(StandardMails());
  mailbox.Remove("m2.eml");
  // LIST 1 reads just its own file and UIDL answers from the list, so neither is disturbed by the
  // missing m2.eml. Deleting message 2 must count as done when its file is already gone; failing
  // there would keep the dead entry in the lists for good.
  ScriptedRun run = RunCommands(mailbox.dir(),
                                {"LIST 1\r\n", "UIDL\r\n", "DELE 2\r\n", "DELE 3\r\n", "QUIT\r\n"});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.after_login, "+OK 1 120\r\n+OK\r\n1 uid-one\r\n2 uid-two\r\n3 " + kToken3 +
                                 "\r\n.\r\n" + kOk + kOk + kSignOff);
  EXPECT_FALSE(mailbox.Exists("m3.eml"));
  // The lists no longer name a file that is gone, so later sessions work.
  EXPECT_EQ(mailbox.FileNameList(), "m1.eml\r\n");
  EXPECT_EQ(mailbox.UidlList(), "uid-one\r\n");
}

TEST(Pop3SessionTest, UnloadableMailboxGetsNoGreeting) {
  std::vector<std::string> notices;
  NoticeSink old = SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
  {
    MailboxFixture mailbox;
    mailbox.Remove("FILENAMELIST.DAT");  // UIDLLIST.DAT stays
    ScriptedConnection peer({"USER alice\r\n"});
    // The mailbox is loaded before the greeting goes out, so a client of a broken mailbox receives
    // nothing at all. One list missing while the other exists is an error with a notice that names
    // the file; both missing is treated as an empty mailbox in a later test.
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret"), "Mailbox Initialize Error.");
    EXPECT_EQ(peer.sent(), "");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("FILENAMELIST.DAT"), std::string::npos) << notices[0];
  }
  notices.clear();
  {
    MailboxFixture mailbox(StandardMails());
    // Two ids for three file names. Entries of the two lists belong together by position, so with
    // different lengths the ids could not be matched to their messages.
    mailbox.Write("UIDLLIST.DAT", "uid-one\r\nuid-two\r\n");
    ScriptedConnection peer({"USER alice\r\n"});
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret"), "Mailbox Initialize Error.");
    EXPECT_EQ(peer.sent(), "");
    EXPECT_TRUE(notices.empty()) << "lists of different lengths show no notice";
  }
  SetNoticeSink(old);
}

TEST(Pop3SessionTest, EmptyMailboxAndEmptyMessage) {
  {
    MailboxFixture mailbox;
    ScriptedRun run = RunCommands(mailbox.dir(), {"STAT\r\n", "LIST\r\n", "UIDL\r\n", "RETR 1\r\n",
                                                  "TOP 1 0\r\n", "QUIT\r\n"});
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.after_login, "+OK 0 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n-ERR\r\n-ERR\r\n" + kSignOff);
  }
  {
    MailboxFixture mailbox({{"e", "id", ".\r\n"}});
    ScriptedRun run =
        RunCommands(mailbox.dir(), {"STAT\r\n", "RETR 1\r\n", "TOP 1 5\r\n", "QUIT\r\n"});
    EXPECT_EQ(run.failure, "");
    // The second mailbox has one message that is the end line alone: it counts as a message of 0
    // octets. RETR and TOP both answer with +OK and a single end line, and the five lines asked of
    // TOP are simply not there.
    EXPECT_EQ(run.after_login, "+OK 1 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n" + kSignOff);
  }
}

TEST(Pop3SessionTest, TopOnMessagesWithoutAnEmptyLineOrStartingWithOne) {
  struct Case {
    std::string stored;
    std::string command;
    std::string reply;
  };
  const Case cases[] = {
      // No empty line: the whole message counts as header.
      {"Subject: a\r\nline\r\n.\r\n", "TOP 1 0\r\n", "+OK\r\nSubject: a\r\nline\r\n.\r\n"},
      {"Subject: a\r\nline\r\n.\r\n", "TOP 1 3\r\n", "+OK\r\nSubject: a\r\nline\r\n.\r\n"},
      // The empty line comes first: the header is that line alone.
      {"\r\nbody 1\r\nbody 2\r\n.\r\n", "TOP 1 0\r\n", "+OK\r\n\r\n.\r\n"},
      {"\r\nbody 1\r\nbody 2\r\n.\r\n", "TOP 1 1\r\n", "+OK\r\n\r\nbody 1\r\n.\r\n"},
      // An empty last line of the body, before the end line.
      {"H: 1\r\n\r\nb\r\n\r\n.\r\n", "TOP 1 9\r\n", "+OK\r\nH: 1\r\n\r\nb\r\n\r\n.\r\n"},
      // A file with LF line ends is sent with CR LF.
      {"H: 1\n\nb1\nb2\n.\n", "TOP 1 1\r\n", "+OK\r\nH: 1\r\n\r\nb1\r\n.\r\n"},
      // A file without the end line still gets exactly one terminator.
      {"H: 1\r\n\r\nb1\r\nb2\r\n", "TOP 1 5\r\n", "+OK\r\nH: 1\r\n\r\nb1\r\nb2\r\n.\r\n"},
      {"H: 1\r\nH: 2\r\n", "TOP 1 0\r\n", "+OK\r\nH: 1\r\nH: 2\r\n.\r\n"},
  };
  // Each reply is compared together with the sign-off that follows it, so a second terminator or a
  // stray line after the message would show as a difference.
  for (const Case& c : cases) {
    MailboxFixture mailbox({{"m", "id", c.stored}});
    ScriptedRun run = RunCommands(mailbox.dir(), {c.command, "QUIT\r\n"});
    EXPECT_EQ(run.failure, "") << c.stored;
    EXPECT_EQ(run.after_login, c.reply + kSignOff) << c.stored;
  }
}

TEST(Pop3SessionTest, RetrAndTopOfAMessageWhoseFirstLineIsADot) {
  // Sent as stored: a first line "." is stuffed to ".." by the store, and a
  // file that holds a bare "." first is still sent as it is.
  struct Case {
    std::string stored;
    std::string top;  // the reply to TOP 1 1
  };
  const Case cases[] = {
      {"..\r\nSubject: dot\r\n\r\nbody\r\nmore\r\n.\r\n",
       "+OK\r\n..\r\nSubject: dot\r\n\r\nbody\r\n.\r\n"},
      {"..\r\n\r\n..\r\n.\r\n", "+OK\r\n..\r\n\r\n..\r\n.\r\n"},
      {".\r\nSubject: x\r\n\r\nbody\r\n.\r\n", "+OK\r\n.\r\nSubject: x\r\n\r\nbody\r\n.\r\n"},
  };
  // In the third case the bare "." on the first line must not be taken for the end of the message:
  // both commands go on to the subject and body. TOP 1 1 of the second case sends the header "..",
  // its empty line, the one body line ".." and the end line, which is the whole message.
  for (const Case& c : cases) {
    MailboxFixture mailbox({{"m", "id", c.stored}});
    ScriptedRun run = RunCommands(mailbox.dir(), {"RETR 1\r\n", "TOP 1 1\r\n", "QUIT\r\n"});
    EXPECT_EQ(run.failure, "") << c.stored;
    // The expected RETR reply is +OK and the stored bytes, whose last line already is the end
    // line.
    EXPECT_EQ(run.after_login, "+OK\r\n" + c.stored + c.top + kSignOff) << c.stored;
  }
}

TEST(Pop3SessionTest, FailedSendsEndTheSessionWithTheirText) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    // Sends count from 0 in the order greeting, USER reply, PASS reply, so the first command after
    // the login has number 3.
    std::size_t failing_send;  // 0 = the greeting
    std::string failure;
  };
  const std::vector<std::string> login = {"USER alice\r\n", "PASS secret\r\n"};
  auto after_login = [&](const std::string& command) {
    std::vector<std::string> chunks = login;
    chunks.push_back(command);
    return chunks;
  };
  // Before the login a failed send gives the general text, and so does the -ERR to an unknown
  // command, which has no command name to report. After the login each known command puts its own
  // text in its place, also when the send that failed was a refusal such as the one for "LIST 9".
  const Case cases[] = {
      {"greeting", {}, 0, "SendString Error."},
      {"USER reply", login, 1, "SendString Error."},
      {"PASS reply", login, 2, "SendString Error."},
      {"CAPA before login", {"CAPA\r\n"}, 1, "SendString Error."},
      {"QUIT before login", {"QUIT\r\n"}, 1, "SendString Error."},
      {"unknown command", after_login("XYZZY\r\n"), 3, "SendString Error."},
      {"STAT", after_login("STAT\r\n"), 3, "STAT Command Error."},
      {"LIST", after_login("LIST\r\n"), 3, "LIST Command Error."},
      {"LIST n", after_login("LIST 1\r\n"), 3, "LIST Command(2) Error."},
      {"LIST n refused", after_login("LIST 9\r\n"), 3, "LIST Command(2) Error."},
      {"RETR", after_login("RETR 1\r\n"), 3, "RETR Command Error."},
      {"RETR refused", after_login("RETR 0\r\n"), 3, "RETR Command Error."},
      {"DELE", after_login("DELE 1\r\n"), 3, "DELE Command Error."},
      {"NOOP", after_login("NOOP\r\n"), 3, "NOOP Command Error."},
      {"RSET", after_login("RSET\r\n"), 3, "RSET Command Error."},
      {"TOP", after_login("TOP 1 1\r\n"), 3, "TOP Command Error."},
      {"TOP refused", after_login("TOP 1\r\n"), 3, "TOP Command Error."},
      {"UIDL", after_login("UIDL\r\n"), 3, "UIDL Command Error."},
      {"UIDL n", after_login("UIDL 1\r\n"), 3, "UIDL Command(2) Error."},
      {"CAPA", after_login("CAPA\r\n"), 3, "CAPA Command Error."},
  };
  for (const Case& c : cases) {
    MailboxFixture mailbox(StandardMails());
    const auto before = mailbox.Snapshot();
    ScriptedConnection peer(c.chunks);
    // The QUIT lies ready so that a session which wrongly went on after the failed send would be
    // noticed: it would send more and, in the DELE case, remove a file.
    peer.AddChunk("QUIT\r\n");
    peer.FailSendsFrom(c.failing_send, 2);
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret"), c.failure) << c.name;
    // The failed send is recorded too, so a failure at send 3 leaves four entries.
    EXPECT_EQ(peer.sends().size(), c.failing_send + 1) << c.name << ": nothing after the failure";
    EXPECT_EQ(mailbox.Snapshot(), before) << c.name;
  }
}

TEST(Pop3SessionTest, RsetClearsMarksEvenWhenItsReplyFails) {
  MailboxFixture mailbox(StandardMails());
  ScriptedConnection peer({"USER alice\r\n", "PASS secret\r\n", "DELE 1\r\n", "RSET\r\n"});
  // Send 4 is the reply to RSET, after the greeting, the two login replies and the one to DELE.
  // The session is driven by hand here because its list of mails has to be looked at after the
  // throw, and DriveSession destroys its session before it returns.
  peer.FailSendsFrom(4);
  MPOP3Session session;
  session.InitializeMailbox(peer, "alice", "secret", mailbox.dir());
  session.Authorization();
  try {
    session.Transaction();
    ADD_FAILURE() << "Transaction returned";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "RSET Command Error.");
  }
  // The marks must be cleared before the reply goes out. In the other order the failed send would
  // throw first and leave message 1 marked.
  EXPECT_FALSE(session.mails()[0].Deleted);
}

TEST(Pop3SessionTest, ReceiveFailureEndsSession) {
  MailboxFixture mailbox(StandardMails());
  ScriptedConnection peer({"USER alice\r\n", "PASS secret\r\n", "DELE 1\r\n"});
  peer.AddFailure();
  peer.AddChunk("QUIT\r\n");
  EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret"), "Recv Line Error.");
  EXPECT_TRUE(mailbox.Exists("m1.eml"));
  // The unread chunk is the QUIT. Reading on after a failed receive would obey it and delete
  // message 1.
  EXPECT_FALSE(peer.script_done()) << "nothing is read after the failure";
}

TEST(Pop3SessionTest, AutologoutEndsASilentSessionAndDeletesNothing) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> script;  // silence in ms, then the chunk
    std::string failure;
  };
  // The autologout is 150 ms. Complete lines at shorter gaps keep the session
  // alive however long it lasts; a line trickling in over a longer time does
  // not.
  const Case cases[] = {
      {"silent after DELE", {{0, "DELE 1\r\n"}, {600, "QUIT\r\n"}}, "Recv Line Error."},
      {"silent before login", {}, "Recv Line Error."},
      {"lines in time",
       {{0, "DELE 1\r\n"}, {80, "NOOP\r\n"}, {80, "NOOP\r\n"}, {80, "RSET\r\n"}, {80, "QUIT\r\n"}},
       ""},
      {"line trickling in",
       {{0, "DELE 1\r\n"}, {60, "N"}, {60, "O"}, {60, "O"}, {60, "P\r\n"}},
       "Recv Line Error."},
  };
  for (const Case& c : cases) {
    MailboxFixture mailbox(StandardMails());
    const auto before = mailbox.Snapshot();
    ScriptedConnection peer;
    if (c.name != "silent before login") {
      peer.AddChunk("USER alice\r\n");
      peer.AddChunk("PASS secret\r\n");
    }
    for (const auto& [silence, chunk] : c.script) {
      if (silence > 0) peer.AddSilence(milliseconds(silence));
      peer.AddChunk(chunk);
    }
    // A long silence has to end the script. If the script just ran out, the session would fail as
    // for a closed connection, with the same text, and the timeout would not be what was measured.
    peer.AddSilence(milliseconds(60000));
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret", TestSessionTiming(milliseconds(150))), c.failure)
        << c.name;
    EXPECT_EQ(mailbox.Snapshot(), before) << c.name;
    // Each wait must be the time left for the current line: after a letter that took 60 ms, about
    // 90 remain. It may reach 0 but must not turn negative or exceed the autologout.
    for (milliseconds t : peer.receive_timeouts()) {
      EXPECT_TRUE(t.count() >= 0 && t.count() <= 150) << c.name << ": timeout " << t.count();
    }
  }
}

TEST(Pop3SessionTest, AutologoutOverTcp) {
  MailboxFixture mailbox(StandardMails());
  const auto before = mailbox.Snapshot();
  OneSessionServer server("alice", "secret", mailbox.dir(), TestSessionTiming(milliseconds(200)));
  TcpConnection client(ConnectTcp("127.0.0.1", server.port()));
  std::string received;
  ReadUntil(client, &received, kGreeting.size());
  for (const char* line : {"USER alice\r\n", "PASS secret\r\n", "DELE 1\r\n"}) {
    client.SendAll(line);
    // The wanted length is worked out before the call from what has arrived so far, so each turn
    // waits for exactly one more +OK.
    ReadUntil(client, &received, received.size() + kOk.size());
  }
  // The client says nothing more; the server must end the session and close.
  ReadUntil(client, &received, std::string::npos, milliseconds(10000));
  EXPECT_EQ(received, kGreeting + kOk + kOk + kOk);
  // WaitForEnd gives an optional, and an empty one is unequal to any text. A session that does not
  // end in time thus fails the comparison.
  EXPECT_EQ(server.WaitForEnd(milliseconds(5000)), "Recv Line Error.");
  EXPECT_EQ(mailbox.Snapshot(), before);
}

TEST(Pop3SessionTest, ClientGoneBeforeALargeReplyFailsTheCommandWithoutSigpipe) {
  // 8 MiB is more than the loopback buffers take, so the send meets the
  // closed peer.
  MailboxFixture mailbox({{"big", "id", StoredForm(std::string(8 << 20, 'x'))}});
  const auto before = mailbox.Snapshot();
  OneSessionServer server("alice", "secret", mailbox.dir());
  {
    TcpConnection client(ConnectTcp("127.0.0.1", server.port()));
    std::string received;
    ReadUntil(client, &received, kGreeting.size());
    for (const char* line : {"USER alice\r\n", "PASS secret\r\n"}) {
      client.SendAll(line);
      ReadUntil(client, &received, received.size() + kOk.size());
    }
    client.SendAll("RETR 1\r\n");
  }  // closed without reading the reply
  // SIGPIPE would by default end the whole test process, so getting here with a normal error text
  // shows that the signal was kept away from the failed send.
  EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "RETR Command Error.");
  EXPECT_EQ(mailbox.Snapshot(), before);
}

TEST(Pop3SessionTest, FailedUpdateAnswersErrAndRemovesNothing) {
  struct Case {
    const char* name;
    bool directory_gone;  // else a directory blocks the new UIDLLIST.DAT
  };
  for (const Case c :
       {Case{"mailbox directory gone", true}, Case{"list cannot be written", false}}) {
    SCOPED_TRACE(c.name);
    MailboxFixture mailbox(StandardMails());
    ScriptedConnection peer({"USER alice\r\n", "PASS secret\r\n", "DELE 1\r\n", "QUIT\r\n"});
    MPOP3Session session;
    session.InitializeMailbox(peer, "alice", "secret", mailbox.dir());
    session.Authorization();
    // Update is called by hand so that the mailbox can be spoilt between the QUIT and the update.
    // The mark on message 1 is set by then, so Update has real work to fail at.
    session.Transaction();
    if (c.directory_gone) {
      std::filesystem::remove_all(mailbox.dir());
    } else {
      // The new list cannot be written where a directory has its name. The file put inside keeps
      // the directory from being removed as an empty one.
      std::filesystem::create_directory(mailbox.dir() + "/.UIDLLIST.DAT.new");
      mailbox.Write(".UIDLLIST.DAT.new/keep", "x");
    }
    // With the directory gone there is nothing to take a snapshot of, so an empty value fills in
    // and the comparison below is skipped.
    const auto before = c.directory_gone ? decltype(mailbox.Snapshot()){} : mailbox.Snapshot();
    try {
      session.Update();
      ADD_FAILURE() << "Update returned";
    } catch (const MError& e) {
      EXPECT_STREQ(e.what(), "Update Error.");
    }
    // The client hears that its QUIT failed rather than a silent close, and
    // why: the file and the system's reason.
    const std::string sent = peer.sent();
    // Looks for the last +OK, the reply to DELE, directly followed by the error. Adding 5 steps
    // over "+OK\r\n", so that `reply` starts at "-ERR" and runs to the end of the transcript;
    // anything sent after the error line would fail the next comparison.
    const std::size_t err = sent.rfind("+OK\r\n-ERR ");
    ASSERT_NE(err, std::string::npos) << sent;
    const std::string reply = sent.substr(err + 5);
    EXPECT_EQ(reply, "-ERR " + session.update_failure() + "\r\n");
    EXPECT_NE(session.update_failure().find(c.directory_gone ? "" : ".UIDLLIST.DAT.new: "),
              std::string::npos)
        << reply;
    EXPECT_GT(session.update_failure().size(), 20u) << reply;
    if (!c.directory_gone) {
      // The blocked list must stop Update before any message file is removed. Otherwise m1.eml
      // could be gone while the old lists still name it.
      EXPECT_EQ(mailbox.Snapshot(), before);
      EXPECT_TRUE(mailbox.Exists("m1.eml"));
      EXPECT_EQ(mailbox.FileNameList(), "m1.eml\r\nm2.eml\r\nm3.eml\r\n");
    }
  }
}

TEST(Pop3SessionTest, NoListsYetIsAnEmptyMailboxWithoutANotice) {
  std::vector<std::string> notices;
  // The sink refers to the local `notices`, so the old one is put back before the vector goes out
  // of scope.
  NoticeSink old = SetNoticeSink([&](const std::string& text) { notices.push_back(text); });
  MailboxFixture mailbox;
  mailbox.Remove("FILENAMELIST.DAT");
  mailbox.Remove("UIDLLIST.DAT");
  ScriptedRun run = RunCommands(mailbox.dir(), {"STAT\r\n", "LIST\r\n", "UIDL\r\n", "RETR 1\r\n",
                                                "DELE 1\r\n", "QUIT\r\n"});
  SetNoticeSink(old);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.after_login, "+OK 0 0\r\n+OK\r\n.\r\n+OK\r\n.\r\n-ERR\r\n-ERR\r\n" + kSignOff);
  // gtest evaluates the streamed part only when the check fails, and then there is at least one
  // notice, so at(0) has an element to show.
  EXPECT_TRUE(notices.empty()) << notices.at(0);
}

TEST(Pop3SessionTest, ClientThatStopsTakingAReplyEndsWithSendStringError) {
  // A stalled send keeps the send's own text whichever command sent; a send
  // that fails for another reason keeps the command's text.
  struct Case {
    std::string command;
    bool stalled;
    std::string failure;
  };
  const Case cases[] = {
      {"RETR 1\r\n", true, "SendString Error."},  {"RETR 1\r\n", false, "RETR Command Error."},
      {"TOP 2 0\r\n", true, "SendString Error."}, {"LIST\r\n", true, "SendString Error."},
      {"STAT\r\n", true, "SendString Error."},    {"XYZZY\r\n", true, "SendString Error."},
      {"DELE 1\r\n", true, "SendString Error."},  {"DELE 1\r\n", false, "DELE Command Error."},
  };
  // Send 4 is the reply to the command under test; the DELE 3 before it sets a mark that must not
  // reach the disk. An unknown command sends its -ERR the same way, so it stalls with the same
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.stalled ? " stalled" : " failed"));
    MailboxFixture mailbox(StandardMails());
    const auto before = mailbox.Snapshot();
    ScriptedConnection peer({"USER alice\r\n", "PASS secret\r\n", "DELE 3\r\n", c.command});
    peer.AddChunk("QUIT\r\n");
    if (c.stalled) {
      peer.StallSendsFrom(4, 100);
    } else {
      peer.FailSendsFrom(4, 100);
    }
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret",
                           TestSessionTiming(milliseconds(700))),
              c.failure);
    // The session hands its autologout time to the connection as the limit for a blocked send.
    // Without it a client that stops reading could hold the session open.
    EXPECT_EQ(peer.send_timeout(), milliseconds(700)) << "the autologout bounds every send";
    EXPECT_EQ(peer.sends().size(), 5u) << "nothing after the failure";
    EXPECT_EQ(mailbox.Snapshot(), before) << "the DELE never reached the disk";
  }
}

// A peer that checks what it is sent against the transcript it expects and
// keeps nothing of it, noting the largest send and the process's largest
// resident size during a send.
class CheckingPeer final : public Connection {
 public:
  CheckingPeer(std::vector<std::string> commands, const std::string& expected)
      : commands_(std::move(commands)), expected_(expected) {}
  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds) override {
    // kClosed here is the number inherited from Connection, which hides the string constant of the
    // same name in this file. When the commands are used up the peer counts as closed, and a
    // command that does not fit the buffer is a failure rather than being cut.
    if (next_ == commands_.size()) return kClosed;
    const std::string& command = commands_[next_++];
    if (command.size() > size) return kFailed;
    std::copy(command.begin(), command.end(), buffer);
    return static_cast<long>(command.size());
  }
  bool SendAll(std::string_view data) override {
    largest_send = std::max(largest_send, data.size());
    largest_resident = std::max(largest_resident, ResidentBytes());
    // compare throws if its start lies past the end of the expected text. That cannot happen while
    // everything has matched, since the offset then lies within the text, and after the first
    // difference the left side skips the call. A send that runs past the end compares as
    // different.
    matches = matches && expected_.compare(offset_, data.size(), data) == 0;
    offset_ += data.size();
    return true;
  }
  void SetSendTimeout(std::chrono::milliseconds) override {}
  bool SendTimedOut() const override { return false; }
  // Needed besides `matches`, which also stays true when the session stops early after a correct
  // beginning.
  bool all_sent() const { return offset_ == expected_.size(); }

  std::size_t largest_send = 0;
  std::int64_t largest_resident = 0;
  bool matches = true;

 private:
  std::vector<std::string> commands_;
  std::size_t next_ = 0;
  const std::string& expected_;
  std::size_t offset_ = 0;
};

TEST(Pop3SessionTest, RetrOfALargeMessageHoldsOnlyAPieceOfItAtATime) {
  // 32 MiB of lines, dot-stuffed and with its end line, as the store writes.
  std::string line = "..a line of a large message, longer than most\r\n";
  std::string text;
  text.reserve(32 * 1024 * 1024 + line.size() + 3);
  while (text.size() < 32 * 1024 * 1024) text += line;
  text += ".\r\n";
  MailboxFixture mailbox({{"big.eml", "uid-big", text}});
  // The text and this second copy of it, about 64 MiB together, are built before the idle size is
  // read below. They are thereby part of the baseline and do not count against the session.
  const std::string expected = kGreeting + kOk + kOk + "+OK\r\n" + text + kSignOff;
  CheckingPeer peer({"USER alice\r\n", "PASS secret\r\n", "RETR 1\r\n", "QUIT\r\n"},
                    expected);
  const std::int64_t idle = ResidentBytes();
  if (idle < 0) GTEST_SKIP() << "the system does not tell the resident size";
  EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret"), "");
  EXPECT_TRUE(peer.matches);
  EXPECT_TRUE(peer.all_sent());
  // A piece is at most 1 MiB. The 5 bytes more leave room for "+OK\r\n", which goes out together
  // with the start of the text, as the dialogues expect for short messages.
  EXPECT_LE(peer.largest_send, 1024u * 1024 + 5);
  // A few MiB above idle (a piece, and what the sanitizers keep beside it),
  // far below the message's 32.
  EXPECT_LT(peer.largest_resident - idle, 12 * 1024 * 1024)
      << "resident " << peer.largest_resident << " idle " << idle;
}

// "Recv Line Error." says why when the client closed: before login, after
// it, and in the middle of a line; a failed or silent connection is no close.
TEST(Pop3SessionTest, ClosedConnectionIsTheReasonOfItsRecvLineErrorOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    // A plain function pointer is enough, since the lambdas in the table capture nothing. It is
    // called after the chunks are queued, so the ending comes last in the script.
    void (*end)(ScriptedConnection&);
    const char* reason;
  };
  const Case cases[] = {
      {"closed after the greeting", {}, [](ScriptedConnection& c) { c.AddClose(); },
       "the client closed the connection"},
      {"closed after DELE", {"USER alice\r\n", "PASS secret\r\n", "DELE 1\r\n"},
       [](ScriptedConnection& c) { c.AddClose(); }, "the client closed the connection"},
      {"closed within a line", {"USER alice\r\n", "PASS secret\r\n", "ST"},
       [](ScriptedConnection& c) { c.AddClose(); }, "the client closed the connection"},
      {"the receive failed", {"USER alice\r\n"},
       [](ScriptedConnection& c) { c.AddFailure(); }, ""},
      {"silent past the autologout", {"USER alice\r\n", "PASS secret\r\n"},
       [](ScriptedConnection& c) { c.AddSilence(milliseconds(5000)); }, ""},
  };
  for (const Case& c : cases) {
    MailboxFixture mailbox(StandardMails());
    const auto before = mailbox.Snapshot();
    ScriptedConnection peer(c.chunks);
    c.end(peer);
    MPOP3Session session(TestSessionTiming(milliseconds(200)));
    std::string failure;
    try {
      session.InitializeMailbox(peer, "alice", "secret", mailbox.dir());
      session.Authorization();
      session.Transaction();
    } catch (const MError& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, "Recv Line Error.") << c.name;
    // The failure text is the same in all five cases, so the reason is what tells a close from a
    // failed receive or a timeout. It must stay empty for those two.
    EXPECT_EQ(session.failure_reason(), c.reason) << c.name;
    EXPECT_EQ(mailbox.Snapshot(), before) << c.name;
  }
}

// Records what a session reports; its pauses really wait.
class RecordingHost final : public POP3SessionHost {
 public:
  void LoginFailed(const std::string& user) override { events.push_back("failed " + user); }
  void Pause(std::chrono::milliseconds duration) override {
    events.push_back("pause " + std::to_string(duration.count()));
    std::this_thread::sleep_for(duration);
  }
  std::vector<std::string> events;
};

TEST(Pop3SessionTest, WrongPasswordsAreReportedAnsweredAfterThePauseAndEndTheThird) {
  MailboxFixture mailbox(StandardMails());
  // The third name contains a lone LF, which does not end the line, so it reaches the host as part
  // of the name. The last two chunks hold a correct login that must stay unread after the third
  // wrong password.
  ScriptedConnection peer({"USER mallory\r\n", "PASS letmein\r\n", "USER alice\r\n",
                           "PASS Secret\r\n", "USER al\nice\r\n", "PASS hunter2\r\n",
                           "USER alice\r\n", "PASS secret\r\n"});
  POP3SessionTiming timing = TestSessionTiming();
  timing.failed_login_delay = milliseconds(150);
  RecordingHost host;
  MPOP3Session session(timing, &host);
  session.InitializeMailbox(peer, "alice", "secret", mailbox.dir());
  const auto start = std::chrono::steady_clock::now();
  try {
    session.Authorization();
    ADD_FAILURE() << "logged in after three wrong passwords";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "Auth Error.");
  }
  // All three wrong passwords are paused for, the last one included, which makes at least 450 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(3 * 150));
  // The host hears of the failure before it is asked to pause, and the name is passed on exactly
  // as the client gave it, line feed and all.
  EXPECT_EQ(host.events, (std::vector<std::string>{"failed mallory", "pause 150", "failed alice",
                                                    "pause 150", "failed al\nice", "pause 150"}));
  const std::string refused = "-ERR Authentication failure.\r\n";
  EXPECT_EQ(peer.sent(), kGreeting + kOk + refused + kOk + refused + kOk + refused);
  EXPECT_FALSE(peer.script_done()) << "nothing is read after the third";

  // Without a host the pause is a plain sleep.
  ScriptedConnection second({"USER alice\r\n", "PASS wrong\r\n", "USER alice\r\n",
                             "PASS secret\r\n", "QUIT\r\n"});
  const auto again = std::chrono::steady_clock::now();
  // One wrong password followed by a good login: the session succeeds but must have taken at least
  // the one delay of 150 ms.
  EXPECT_EQ(DriveSession(second, mailbox.dir(), "alice", "secret", timing), "");
  EXPECT_GE(std::chrono::steady_clock::now() - again, milliseconds(150));
}

TEST(Pop3SessionTest, LoginTimeBoundsTheAuthorizationStateOnly) {
  // The login time is 200 ms and the autologout 2 s. Commands that keep
  // coming do not stretch the login time; once logged in, only the
  // autologout counts.
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> script;  // silence in ms, then the chunk
    std::string failure;
  };
  // In the second case the USER lines come at about 60, 120 and 180 ms; the 200 ms are over before
  // the fourth, so the correct PASS at 300 ms is not reached. In the third case the gaps of 300 ms
  // exceed the login time but stay well under the autologout of 2 s, and they come after the
  // login.
  const Case cases[] = {
      {"silent", {}, "Recv Line Error."},
      {"a command every 60 ms",
       {{60, "USER alice\r\n"}, {60, "USER alice\r\n"}, {60, "USER alice\r\n"},
        {60, "USER alice\r\n"}, {60, "PASS secret\r\n"}, {0, "QUIT\r\n"}},
       "Recv Line Error."},
      {"logged in, then slower than the login time",
       {{0, "USER alice\r\n"}, {0, "PASS secret\r\n"}, {300, "NOOP\r\n"}, {300, "QUIT\r\n"}},
       ""},
  };
  for (const Case& c : cases) {
    MailboxFixture mailbox(StandardMails());
    ScriptedConnection peer;
    for (const auto& [silence, chunk] : c.script) {
      if (silence > 0) peer.AddSilence(milliseconds(silence));
      peer.AddChunk(chunk);
    }
    // As in the autologout test, silence rather than the end of the script follows the last chunk,
    // since a closed connection would give the same failure text.
    peer.AddSilence(milliseconds(60000));
    POP3SessionTiming timing = TestSessionTiming(milliseconds(2000));
    timing.login_time = milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DriveSession(peer, mailbox.dir(), "alice", "secret", timing), c.failure) << c.name;
    if (!c.failure.empty()) {
      // Checks that the session was not ended early. The successful case is left out, as its
      // length depends on its script and not on the login time.
      EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200)) << c.name;
    }
  }
}

}  // namespace
}  // namespace haldwick::testing
