// The check and repair of a mailbox left by a hand edit or a crash, over a
// real application directory.
#include "retrieval/mailbox_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mailbox/inbox_index.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

// One run's outcome together with the lines it reported, in the order they came.
struct CheckRun {
  MailboxCheckResult result;
  Lines said;
};

// Passes a fixed time, the same 1700000000 seconds that the ledger lines carry, so the outcome
// does not depend on the day the test runs.
CheckRun Check(const TempDir& app, bool repair) {
  CheckRun run;
  run.result = CheckMailbox(
      app.path(), repair, [&](const std::string& line) { run.said.push_back(line); },
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  return run;
}

TEST(MailboxCheckTest, ReportsThenRepairsWhatAHandEditLeft) {
  struct Case {
    const char* name;
    std::string names, uidls, ledger;
    Lines extra_files;  // in MailBox2, beside m1..m3
    Lines check, repair;
    std::string names_after, uidls_after;
    Lines lost_and_found;
  };
  const std::string kLedger = "1700000000 u1\r\n1700000000 u2\r\n1700000000 u3\r\n";
  const Case cases[] = {
      {"sound",
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       kLedger,
       {},
       {},
       {},
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       {}},
      {"entry without its file",
       "m1\r\nm2\r\nm3\r\ngone\r\n",
       "u1\r\nu2\r\nu3\r\nu4\r\n",
       kLedger + "1700000000 u4\r\n",
       {},
       {"List entry 4: gone (id u4) has no file."},
       {"List entry 4: gone (id u4) has no file.", "Dropped entry 4: gone (id u4).",
        "Wrote FILENAMELIST.DAT and UIDLLIST.DAT."},
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       {}},
      // The lists are input: entries that reach past the directory are
      // reported and dropped, and the files they name are left alone.
      {"entries that name no file of the mailbox directory",
       "m1\r\n../UIDLLEDGER.DAT\r\nm2\r\n..\r\nm3\r\n",
       "u1\r\nx1\r\nu2\r\nx2\r\nu3\r\n",
       kLedger + "1700000000 x1\r\n1700000000 x2\r\n",
       {},
       {"List entry 2: ../UIDLLEDGER.DAT (id x1) is not a file of the mailbox directory.",
        "List entry 4: .. (id x2) is not a file of the mailbox directory."},
       {"List entry 2: ../UIDLLEDGER.DAT (id x1) is not a file of the mailbox directory.",
        "Dropped entry 2: ../UIDLLEDGER.DAT (id x1).",
        "List entry 4: .. (id x2) is not a file of the mailbox directory.",
        "Dropped entry 4: .. (id x2).", "Wrote FILENAMELIST.DAT and UIDLLIST.DAT."},
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       {}},
      {"lists of different lengths",
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\n",
       kLedger,
       {},
       {"The lists differ in length: FILENAMELIST.DAT has 3 entries, UIDLLIST.DAT has 2."},
       {"The lists differ in length: FILENAMELIST.DAT has 3 entries, UIDLLIST.DAT has 2.",
        "Dropped the entries after entry 2 of the longer list.",
        "Wrote FILENAMELIST.DAT and UIDLLIST.DAT.", "Unlisted file: m3",
        "Moved m3 to " + NativePath("lost+found/m3") + "."},
       "m1\r\nm2\r\n",
       "u1\r\nu2\r\n",
       {"m3"}},
      {"unlisted file of the user's",
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       kLedger,
       {"notes.txt"},
       {"Unlisted file: notes.txt"},
       {"Unlisted file: notes.txt",
        "Moved notes.txt to " + NativePath("lost+found/notes.txt") + "."},
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu2\r\nu3\r\n",
       {"notes.txt"}},
      {"ids the ledger lacks; a z-made id counts as its feed id",
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu1z\r\nnew\r\n",
       "1700000000 u1\r\n",
       {},
       {"Id not in the ledger: new"},
       {"Id not in the ledger: new", "Added new to the ledger."},
       "m1\r\nm2\r\nm3\r\n",
       "u1\r\nu1z\r\nnew\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir app;
    std::filesystem::create_directory(app.Join("MailBox2"));
    app.Write("MailBox2/FILENAMELIST.DAT", c.names);
    app.Write("MailBox2/UIDLLIST.DAT", c.uidls);
    app.Write("UIDLLEDGER.DAT", c.ledger);
    for (const char* m : {"m1", "m2", "m3"}) app.Write(std::string("MailBox2/") + m, ".\r\n");
    for (const std::string& f : c.extra_files) app.Write("MailBox2/" + f, "x");

    CheckRun check = Check(app, false);
    EXPECT_EQ(check.said, c.check);
    EXPECT_EQ(check.result.faults, static_cast<int>(c.check.size()));
    EXPECT_EQ(app.Read("MailBox2/FILENAMELIST.DAT"), c.names) << "--check changes nothing";
    EXPECT_EQ(app.Read("UIDLLEDGER.DAT"), c.ledger) << "--check changes nothing";

    CheckRun repair = Check(app, true);
    EXPECT_EQ(repair.said, c.repair);
    EXPECT_EQ(repair.result.left_faults, 0);
    EXPECT_EQ(app.Read("MailBox2/FILENAMELIST.DAT"), c.names_after);
    EXPECT_EQ(app.Read("MailBox2/UIDLLIST.DAT"), c.uidls_after);
    for (const std::string& f : c.lost_and_found) {
      EXPECT_TRUE(app.Exists("MailBox2/lost+found/" + f)) << f;
      EXPECT_FALSE(app.Exists("MailBox2/" + f)) << f;
    }
    EXPECT_EQ(Check(app, false).said, Lines{}) << "sound after the repair";
  }
}

// Both lists are empty and no ledger is written, so the two leftover files are the only faults;
// the last check counts zero once they are gone.
TEST(MailboxCheckTest, LeftoverSpoolAndWorkingFilesGo) {
  TempDir app;
  std::filesystem::create_directory(app.Join("MailBox2"));
  app.Write("MailBox2/FILENAMELIST.DAT", "");
  app.Write("MailBox2/UIDLLIST.DAT", "");
  app.Write("MailBox2/.UIDLLIST.DAT.new", "half\r\n");
  app.Write("RESPONSE.SPOOL", "HTTP/1.0 200 OK\r\n");
  // The reported lines carry full paths in the platform's own form, so the expected text is built
  // through NativePath too.
  const std::string working = NativePath(app.Join("MailBox2/.UIDLLIST.DAT.new"));
  const std::string spool = NativePath(app.Join("RESPONSE.SPOOL"));
  EXPECT_EQ(Check(app, false).said, (Lines{"Working file of an uncommitted change: " + working,
                                           "Spool file of an interrupted fetch: " + spool}));
  // The lines are compared in order: each removal is reported right after its own fault, not
  // gathered at the end.
  EXPECT_EQ(Check(app, true).said,
            (Lines{"Working file of an uncommitted change: " + working, "Removed " + working + ".",
                   "Spool file of an interrupted fetch: " + spool, "Removed " + spool + "."}));
  EXPECT_FALSE(app.Exists("RESPONSE.SPOOL"));
  EXPECT_FALSE(app.Exists("MailBox2/.UIDLLIST.DAT.new"));
  EXPECT_EQ(Check(app, false).result.faults, 0);
}

TEST(MailboxCheckTest, AnImapIndexThatCannotBeTrustedIsReportedAndRebuilt) {
  const std::string good = IndexText(MailboxIndex{42, 3, {IndexEntry{"m1", 1, 0, {}, 0, -1},
                                                          IndexEntry{"m2", 2, 0, {}, 0, -1}},
                                                  {}});
  struct Case {
    const char* name;
    std::string index;  // empty: none
    const char* fault;  // empty: sound
  };
  const Case cases[] = {
      {"level with the lists", good, ""},
      {"none yet", "", ""},
      {"cut short", good.substr(0, good.size() - 4), "cut short"},
      {"another mailbox's",
       IndexText(MailboxIndex{42, 8, {IndexEntry{"x", 7, 0, {}, 0, -1}}, {}}),
       "does not match the lists"},
  };
  for (const Case& c : cases) {
    TempDir app;
    std::filesystem::create_directory(app.Join("MailBox2"));
    app.Write("MailBox2/FILENAMELIST.DAT", "m1\r\nm2\r\n");
    app.Write("MailBox2/UIDLLIST.DAT", "m1\r\nm2\r\n");
    app.Write("MailBox2/m1", "a\r\n.\r\n");
    app.Write("MailBox2/m2", "b\r\n.\r\n");
    app.Write("UIDLLEDGER.DAT", "1700000000 m1\r\n1700000000 m2\r\n");
    if (!c.index.empty()) app.Write("MailBox2/IMAPINDEX.DAT", c.index);
    const CheckRun check = Check(app, false);
    if (*c.fault == '\0') {
      EXPECT_EQ(check.said, Lines{}) << c.name;
      continue;
    }
    ASSERT_EQ(check.said.size(), 1u) << c.name;
    EXPECT_TRUE(check.said[0].starts_with("IMAP index ")) << check.said[0];
    EXPECT_NE(check.said[0].find(c.fault), std::string::npos) << check.said[0];
    const CheckRun repair = Check(app, true);
    ASSERT_EQ(repair.said.size(), 2u) << c.name;
    EXPECT_TRUE(repair.said[1].starts_with("Rebuilt IMAPINDEX.DAT under UIDVALIDITY "))
        << repair.said[1];
    const std::optional<MailboxIndex> rebuilt = ParseIndex(app.Read("MailBox2/IMAPINDEX.DAT"));
    ASSERT_TRUE(rebuilt.has_value()) << c.name;
    EXPECT_NE(rebuilt->uid_validity, 42u) << c.name;
    EXPECT_EQ(rebuilt->entries.size(), 2u) << c.name;
    EXPECT_EQ(Check(app, false).result.faults, 0) << c.name;
  }
}

}  // namespace
}  // namespace haldwick
