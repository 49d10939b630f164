// Real POP3 clients against one MPOP3Session on loopback: Python's poplib,
// curl, fetchmail and mpop log in, list and retrieve every message of a
// small mailbox; fetchmail deletes, and the lists are checked after QUIT.
// Every client runs under `timeout` with its own temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mailbox_fixture.h"
#include "support/one_session_server.h"
#include "support/temp_dir.h"

namespace haldwick::testing {
namespace {

using std::chrono::milliseconds;

// A dot-stuffed line, a line that is a single dot, an empty body and a
// message large enough to take many receives and sends.
std::vector<FixtureMail> ClientMails() {
  // Two thousand lines of 24 to 27 characters come to about 53 KB. The text is the same on every
  // call, so a test can fill the mailbox from one call and take its expected bytes from another.
  std::string large = "From: erin@example.org\nSubject: large\n\n";
  for (int i = 0; i < 2000; ++i) large += "line " + std::to_string(i) + " of the large one\n";
  return {
      {"m1.eml", "uid-1",
       StoredForm("From: alice@example.org\nSubject: one\n\nHello\n.dot at the start\n.\nBye\n")},
      {"m2.eml", "uid-2", StoredForm("From: bob@example.org\nSubject: empty body\n\n")},
      {"m3.eml", "uid-3", StoredForm(large)},
  };
}

// Drops a CR only when an LF follows it, so "a\r\nb\rc" becomes "a\nb\rc"; a lone CR, or one at
// the very end, is kept.
std::string WithLfLineEnds(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Single quotes keep the shell from splitting or expanding the path; the path itself must not
// contain one.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a shell command bounded to 60 s; 0 when it succeeded.
int RunShell(const std::string& command) { return std::system(("timeout 60 " + command).c_str()); }

// Both fetchmail and mpop refuse a configuration file holding a password if other users can read
// it.
void MakePrivate(const std::string& path) {
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Takes the port and an output directory. It writes each message to retr.N and the other replies,
// one per line, to summary. poplib strips line ends and undoes dot stuffing, so the script puts CR
// LF back after each line to rebuild the message. Replies go through str(), which is why bytes
// appear as b'...' in the expected text.
const char kPoplibScript[] = R"(import poplib, sys
port, out = int(sys.argv[1]), sys.argv[2]
pop = poplib.POP3('127.0.0.1', port, timeout=30)
lines = [pop.getwelcome()]
lines.append(' '.join(pop.capa().get('IMPLEMENTATION', [])))
pop.user('alice')
pop.pass_('secret')
lines.append(pop.stat())
lines.append(pop.list()[1])
lines.append(pop.uidl()[1])
lines.append(pop.uidl(2))
count = pop.stat()[0]
for n in range(1, count + 1):
    with open('%s/retr.%d' % (out, n), 'wb') as f:
        f.write(b''.join(line + b'\r\n' for line in pop.retr(n)[1]))
lines.append(pop.top(1, 1)[1])
lines.append(pop.quit())
with open(out + '/summary', 'w') as f:
    f.write('\n'.join(str(line) for line in lines) + '\n')
)";

TEST(Pop3ClientsTest, PoplibListsAndRetrievesEveryMessage) {
  MailboxFixture mailbox(ClientMails());
  // Taken before the session and compared after it, to show that reading alone leaves the mailbox
  // as it was.
  const auto before = mailbox.Snapshot();
  TempDir work;
  work.Write("client.py", kPoplibScript);
  OneSessionServer server("alice", "secret", mailbox.dir());
  ASSERT_EQ(RunShell("python3 " + Quoted(work.Join("client.py")) + " " +
                     std::to_string(server.port()) + " " + Quoted(work.path())),
            0);
  // An empty text means that the session ended without a failure, here through the client's QUIT.
  EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "");
  const std::vector<FixtureMail> mails = ClientMails();
  // A listed size leaves out the stored end line, "." CR LF, which is 3 bytes: hence 3 off each
  // message and 9 off the total of three. TOP 1 1 brings the header, the blank line and one body
  // line.
  EXPECT_EQ(work.Read("summary"),
            "b'+OK Haldwick/2.0 starting.'\n"
            "Haldwick/2.0\n"
            "(3, " +
                std::to_string(mails[0].stored.size() + mails[1].stored.size() +
                               mails[2].stored.size() - 9) +
                ")\n"
                "[b'1 " +
                std::to_string(mails[0].stored.size() - 3) + "', b'2 " +
                std::to_string(mails[1].stored.size() - 3) + "', b'3 " +
                std::to_string(mails[2].stored.size() - 3) +
                "']\n"
                "[b'1 uid-1', b'2 uid-2', b'3 uid-3']\n"
                "b'+OK 2 uid-2'\n"
                "[b'From: alice@example.org', b'Subject: one', b'', b'Hello']\n"
                "b'+OK Haldwick/2.0 signing off.'\n");
  for (std::size_t i = 0; i < mails.size(); ++i) {
    // Message numbers start at 1, so retr.1 belongs to mails[0].
    EXPECT_EQ(work.Read("retr." + std::to_string(i + 1)), UnstuffedForm(mails[i].stored))
        << "message " << i + 1;
  }
  EXPECT_EQ(mailbox.Snapshot(), before);
}

TEST(Pop3ClientsTest, CurlListsAndRetrievesEveryMessage) {
  MailboxFixture mailbox(ClientMails());
  const auto before = mailbox.Snapshot();
  const std::vector<FixtureMail> mails = ClientMails();
  TempDir work;
  struct Case {
    std::string path_and_options;  // after pop3://127.0.0.1:PORT/
    std::string expected;
  };
  // With nothing after the slash curl sends LIST; -X replaces that command, and a number as the
  // path retrieves that message. The options begin with a space because they are appended straight
  // to the URL.
  std::vector<Case> cases = {
      {"", "1 " + std::to_string(mails[0].stored.size() - 3) + "\r\n2 " +
               std::to_string(mails[1].stored.size() - 3) + "\r\n3 " +
               std::to_string(mails[2].stored.size() - 3) + "\r\n"},
      {" -X UIDL", "1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n"},
      {" -X 'TOP 1 0'", "From: alice@example.org\r\nSubject: one\r\n\r\n"},
  };
  for (std::size_t i = 0; i < mails.size(); ++i) {
    cases.push_back({std::to_string(i + 1), UnstuffedForm(mails[i].stored)});
  }
  for (const Case& c : cases) {
    // The server takes one session, so every curl run needs a new one on the same mailbox.
    OneSessionServer server("alice", "secret", mailbox.dir());
    std::string out = work.Join("out");
    // Removes the last case's output, so a run that writes nothing cannot pass on old bytes.
    std::filesystem::remove(out);
    EXPECT_EQ(RunShell("curl -s -u alice:secret -o " + Quoted(out) + " pop3://127.0.0.1:" +
                       std::to_string(server.port()) + "/" + c.path_and_options),
              0)
        << c.path_and_options;
    EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "") << c.path_and_options;
    EXPECT_EQ(work.Read("out"), c.expected) << c.path_and_options;
  }
  // A wrong password: curl reports the failure and the session goes on until
  // curl hangs up, deleting nothing.
  {
    OneSessionServer server("alice", "secret", mailbox.dir());
    EXPECT_NE(RunShell("curl -s -u alice:wrong -o /dev/null pop3://127.0.0.1:" +
                       std::to_string(server.port()) + "/1"),
              0);
    EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "Recv Line Error.");
  }
  // One snapshot covers all the sessions above, the refused login included.
  EXPECT_EQ(mailbox.Snapshot(), before);
}

TEST(Pop3ClientsTest, FetchmailRetrievesAndDeletesEveryMessage) {
  MailboxFixture mailbox(ClientMails());
  const std::vector<FixtureMail> mails = ClientMails();
  TempDir home;
  OneSessionServer server("alice", "secret", mailbox.dir());
  // The delivery command appends, so this file ends up holding the messages one after another in
  // the order they were fetched.
  const std::string delivered = home.Join("delivered");
  // "no stripcr" keeps the CR LF line ends, so the delivered bytes are the
  // messages exactly as the client decoded them.
  home.Write("fetchmailrc",
             "set invisible\n"
             "poll 127.0.0.1 with proto POP3 port " +
                 std::to_string(server.port()) +
                 " timeout 20 auth password\n"
                 "  user \"alice\" there with password \"secret\" is \"root\" here\n"
                 "  options no keep no stripcr sslproto '' mda \"cat >> " +
                 delivered + "\"\n");
  MakePrivate(home.Join("fetchmailrc"));
  // HOME points into the temporary directory so that no settings or state of the real user come
  // in. The output goes to a log that is shown only when a check fails.
  EXPECT_EQ(RunShell("env HOME=" + Quoted(home.path()) + " fetchmail -v --nosyslog -f " +
                     Quoted(home.Join("fetchmailrc")) + " --pidfile " + Quoted(home.Join("pid")) +
                     " >" + Quoted(home.Join("log")) + " 2>&1"),
            0)
      << home.Read("log");
  EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "") << home.Read("log");
  std::string expected;
  for (const FixtureMail& mail : mails) expected += UnstuffedForm(mail.stored);
  EXPECT_EQ(home.Read("delivered"), expected);
  // fetchmail deleted every message it delivered, then sent QUIT.
  for (const FixtureMail& mail : mails) EXPECT_FALSE(mailbox.Exists(mail.file_name));
  // Deleting must clear the entries in both lists as well as the files.
  EXPECT_EQ(mailbox.FileNameList(), "");
  EXPECT_EQ(mailbox.UidlList(), "");
}

TEST(Pop3ClientsTest, MpopRetrievesEveryMessageAndKeepsThem) {
  MailboxFixture mailbox(ClientMails());
  const auto before = mailbox.Snapshot();
  const std::vector<FixtureMail> mails = ClientMails();
  TempDir home;
  OneSessionServer server("alice", "secret", mailbox.dir());
  const std::string delivered = home.Join("delivered");
  // "keep on" stops mpop from deleting what it has fetched, and "received_header off" stops it
  // from adding a header line that would make the delivered bytes differ from the stored ones.
  home.Write("mpoprc",
             "account default\n"
             "host 127.0.0.1\n"
             "port " +
                 std::to_string(server.port()) +
                 "\n"
                 "user alice\n"
                 "password secret\n"
                 "tls off\n"
                 "auth user\n"
                 "timeout 20\n"
                 "keep on\n"
                 "received_header off\n"
                 "uidls_file " +
                 home.Join("uidls") +
                 "\n"
                 "delivery mda \"cat >> " +
                 delivered + "\"\n");
  MakePrivate(home.Join("mpoprc"));
  EXPECT_EQ(RunShell("env HOME=" + Quoted(home.path()) + " mpop -d -C " +
                     Quoted(home.Join("mpoprc")) + " >" + Quoted(home.Join("log")) + " 2>&1"),
            0)
      << home.Read("log");
  EXPECT_EQ(server.WaitForEnd(milliseconds(10000)), "") << home.Read("log");
  // mpop hands messages to the delivery command with LF line ends.
  std::string expected;
  // The end line is already gone and the stuffed dots undone before the line ends are converted,
  // so the result is the plain text of each mail.
  for (const FixtureMail& mail : mails) expected += WithLfLineEnds(UnstuffedForm(mail.stored));
  EXPECT_EQ(home.Read("delivered"), expected);
  // It remembers what it has seen by the ids UIDL sent.
  EXPECT_NE(home.Read("uidls").find("uid-3"), std::string::npos) << home.Read("uidls");
  EXPECT_EQ(mailbox.Snapshot(), before);
}

}  // namespace
}  // namespace haldwick::testing
