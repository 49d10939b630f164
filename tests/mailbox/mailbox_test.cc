// The mailbox store over a real temporary mailbox directory: loading the
// lists, the records' size, text and purge, and the update at QUIT.
#include "mailbox/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailbox/in_flight.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/notice.h"
#include "platform/replace_files.h"
#include "support/cutting_file_system.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using std::string_literals::operator""s;
using Names = std::set<std::string>;

// What sits under a name in the mailbox directory.
struct Entry {
  enum Kind { kFile, kMissing, kDirectory } kind;
  std::string text;
};
Entry File(std::string text) { return {Entry::kFile, std::move(text)}; }
const Entry kMissing{Entry::kMissing, ""};
// A non-empty directory: no one, not even root, can unlink it as a file.
const Entry kDirectory{Entry::kDirectory, ""};

void Place(const testing::TempDir& dir, const std::string& name, const Entry& e) {
  std::filesystem::remove_all(dir.Join(name));
  if (e.kind == Entry::kFile) dir.Write(name, e.text);
  if (e.kind == Entry::kDirectory) {
    std::filesystem::create_directory(dir.Join(name));
    dir.Write(name + "/inside", "x");
  }
}

Names DirectoryNames(const testing::TempDir& dir) {
  Names names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The failure text of `body`, or "<no error>".
template <typename Body>
std::string ErrorOf(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Collects notices for the life of the object.
class NoticeRecorder {
 public:
  NoticeRecorder()
      : old_(SetNoticeSink([this](const std::string& text) {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(text);
        })) {}
  ~NoticeRecorder() { SetNoticeSink(std::move(old_)); }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  NoticeSink old_;
};

struct Loaded {
  std::string error = "<no error>";
  MStringList file_names, uidls;
  std::vector<MMail> mails;
};

Loaded Load(const std::string& dir) {
  Loaded l;
  l.error = ErrorOf([&] { LoadMailbox(dir, l.file_names, l.uidls, l.mails); });
  return l;
}

std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<MMail>& mails) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const MMail& m : mails) pairs.emplace_back(m.FileName, m.Uidl);
  return pairs;
}

TEST(LoadMailboxTest, MissingListIsShownAndTheLoadWaitsUntilDismissed) {
  testing::TempDir dir;
  Place(dir, "UIDLLIST.DAT", File(""));  // one list without the other
  std::promise<std::string> shown;
  std::latch dismissed(1);
  NoticeSink old = SetNoticeSink([&](const std::string& text) {
    shown.set_value(text);
    dismissed.wait();
  });
  std::atomic<bool> finished{false};
  std::string error;
  std::thread loader([&] {
    error = Load(dir.path()).error;
    finished = true;
  });
  std::future<std::string> text = shown.get_future();
  bool was_shown = text.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (was_shown) {
    // Give a loader that does not wait the time to run past the notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(finished) << "the load went on while the notice was up";
  }
  dismissed.count_down();
  loader.join();
  SetNoticeSink(std::move(old));
  ASSERT_TRUE(was_shown) << "no notice";
  EXPECT_EQ(text.get(), "ﾌｧｲﾙ " + NativePath(dir.path() + "/FILENAMELIST.DAT") + " は開けません");
  EXPECT_TRUE(finished);
  EXPECT_EQ(error, "Mailbox Initialize Error.");
}

TEST(LoadMailboxTest, BuildsOneRecordPerEntryOrFails) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    const char* name;
    Entry file_names, uidls;
    std::string error;
    const char* notice_for;  // list named by the notice, or nullptr
    std::vector<Pair> mails;
  };
  const Case cases[] = {
      {"both lists 0 bytes", File(""), File(""), "<no error>", nullptr, {}},
      {"3 names, 2 ids",
       File("a\r\nb\r\nc\r\n"),
       File("1\r\n2\r\n"),
       "Mailbox Initialize Error.",
       nullptr,
       {}},
      {"2 names, 3 ids",
       File("a\r\nb\r\n"),
       File("1\r\n2\r\n3\r\n"),
       "Mailbox Initialize Error.",
       nullptr,
       {}},
      {"LF-only lists, last without break",
       File("a\nb\nc"),
       File("1\n2\n3\n"),
       "<no error>",
       nullptr,
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"same file named twice",
       File("a\r\na\r\n"),
       File("1\r\n2\r\n"),
       "<no error>",
       nullptr,
       {{"a", "1"}, {"a", "2"}}},
      {"neither list yet: an empty mailbox", kMissing, kMissing, "<no error>", nullptr, {}},
      {"names list missing, ids list empty",
       kMissing,
       File(""),
       "Mailbox Initialize Error.",
       "FILENAMELIST.DAT",
       {}},
      {"ids list missing",
       File("a\r\n"),
       kMissing,
       "Mailbox Initialize Error.",
       "UIDLLIST.DAT",
       {}},
      {"names list is a directory",
       kDirectory,
       File("1\r\n"),
       "Mailbox Initialize Error.",
       "FILENAMELIST.DAT",
       {}},
  };
  MailboxTable table;
  for (const Case& c : cases) {
    testing::TempDir dir;
    Place(dir, "FILENAMELIST.DAT", c.file_names);
    Place(dir, "UIDLLIST.DAT", c.uidls);
    NoticeRecorder notices;
    Loaded l = Load(dir.path());
    EXPECT_EQ(l.error, c.error) << c.name;
    std::vector<std::string> expected_notices;
    if (c.notice_for != nullptr) {
      expected_notices.push_back("ﾌｧｲﾙ " + NativePath(dir.path() + "/" + c.notice_for) +
                                 " は開けません");
    }
    EXPECT_EQ(notices.texts(), expected_notices) << c.name;
    {
      // A session's table, one for every case as a server keeps it, gives
      // the same records, failures and notices.
      NoticeRecorder table_notices;
      const std::string error = ErrorOf([&] { LoadMailboxTable(dir.path(), table); });
      EXPECT_EQ(error, c.error) << c.name << " (table)";
      EXPECT_EQ(table_notices.texts(), expected_notices) << c.name << " (table)";
      if (error == "<no error>") {
        EXPECT_EQ(Pairs(table.mails), c.mails) << c.name << " (table)";
        for (const MMail& m : table.mails) EXPECT_EQ(m.MailBoxDir, dir.path()) << c.name;
      }
    }
    if (l.error != "<no error>") continue;
    EXPECT_EQ(Pairs(l.mails), c.mails) << c.name;
    for (const MMail& m : l.mails) {
      EXPECT_FALSE(m.Deleted) << c.name;
      EXPECT_EQ(m.Size, -1) << c.name;
      EXPECT_EQ(m.MailBoxDir, dir.path()) << c.name;
    }
    EXPECT_EQ(l.file_names.Strings.size(), c.mails.size()) << c.name;
    EXPECT_EQ(l.uidls.Strings.size(), c.mails.size()) << c.name;
  }
}

// The table splits the lists itself, several bytes at a time: every kind of
// line break, at every offset of a word, must give the entries of the read
// form. One table serves all cases, the largest first, so that an entry
// left over from a longer mailbox would show.
TEST(LoadMailboxTest, TableEntriesAreThoseOfTheReadForm) {
  std::string long_list;
  for (int i = 0; i < 40; ++i) {
    long_list += std::string(static_cast<std::size_t>(i % 19), 'n') + std::to_string(i);
    long_list += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  const std::string texts[] = {
      long_list,
      "a\rb\r\nc\nd",
      "\r\n\r\n\n\r",
      "abcdefghijklmnop\rqrstuvwxyz0123456\n",
      std::string("name-one\r\nname\0-two\r\nthree\r\n", 28),
      "a\r",
      "\r",
      "12345678\r\n12345678",
      "",
  };
  MailboxTable table;
  for (const std::string& text : texts) {
    testing::TempDir dir;
    dir.Write("FILENAMELIST.DAT", text);
    dir.Write("UIDLLIST.DAT", text);
    ASSERT_EQ(ErrorOf([&] { LoadMailboxTable(dir.path(), table); }), "<no error>") << text;
    std::vector<std::pair<std::string, std::string>> want;
    for (const std::string& line : SplitLines(text)) want.emplace_back(line, line);
    EXPECT_EQ(Pairs(table.mails), want) << text;
  }
}

TEST(MMailTest, GetSizeMeasuresOnceAndCaches) {
  constexpr int kError = -1000;  // marks a call that must fail
  struct Case {
    const char* name;
    Entry file;
    int first;       // size, or kError
    int size_after;  // Size after the first call
    Entry changed;   // the file after the first call
    int second;
  };
  const Case cases[] = {
      {"end line only", File(".\r\n"), 0, 0, File("abc\r\n.\r\n"), 0},
      {"text and end line", File("Hi\r\n.\r\n"), 4, 4, File(".\r\n"), 4},
      {"LF-only file counts stored bytes", File("a\nb\n.\n"), 3, 3, kMissing, 3},
      {"NUL counts", File("a\0b\r\n.\r\n"s), 5, 5, kMissing, 5},
      {"2 bytes: measured again", File("\r\n"), kError, -1, File(".\r\n"), 0},
      {"1 byte stays failed", File("."), kError, -2, File("Hi\r\n.\r\n"), kError},
      {"0 bytes stays failed", File(""), kError, -3, File(".\r\n"), kError},
      {"missing: measured again", kMissing, kError, -1, File("ab\r\n.\r\n"), 4},
      {"a directory is no message", kDirectory, kError, -1, kDirectory, kError},
  };
  // Alone, GetSize measures the file; in a large mailbox MeasureSizes has
  // measured it before (2,000 records naming the one file, of which the
  // last is looked at), and the outcome must be the same.
  for (bool large : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (large ? " (measured together)" : "");
      testing::TempDir dir;
      Place(dir, "m", c.file);
      std::vector<MMail> mails(large ? 2000 : 1, MMail("m", "u", dir.path()));
      if (large) MeasureSizes(mails);
      MMail* mail = &mails.back();
      int got = kError;
      std::string error = ErrorOf([&] { got = mail->GetSize(); });
      EXPECT_EQ(got, c.first) << name;
      EXPECT_EQ(error, c.first == kError ? "GetSize Error." : "<no error>") << name;
      EXPECT_EQ(mail->Size, c.size_after) << name;

      Place(dir, "m", c.changed);
      got = kError;
      error = ErrorOf([&] { got = mail->GetSize(); });
      EXPECT_EQ(got, c.second) << name << " (second call)";
      EXPECT_EQ(error, c.second == kError ? "GetSize Error." : "<no error>")
          << name << " (second call)";
    }
  }
}

TEST(MMailTest, MeasureSizesSkipsMarkedAndMeasuredRecords) {
  testing::TempDir dir;
  constexpr int kCount = 3000;
  std::vector<MMail> mails;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "m" + std::to_string(i);
    dir.Write(name, std::string(static_cast<std::size_t>(i), 'x') + ".\r\n");
    mails.emplace_back(name, "u", dir.path());
  }
  mails[10].Deleted = true;
  mails[11].Size = 77;  // measured earlier in the session: kept
  MeasureSizes(mails);
  for (int i = 0; i < kCount; ++i) {
    const int want = i == 10 ? -1 : i == 11 ? 77 : i;
    EXPECT_EQ(mails[static_cast<std::size_t>(i)].Size, want) << "record " << i;
  }
  // A small mailbox is left to GetSize.
  std::vector<MMail> few(mails.begin() + 100, mails.begin() + 110);
  for (MMail& mail : few) mail.Size = -1;
  MeasureSizes(few);
  for (const MMail& mail : few) EXPECT_EQ(mail.Size, -1) << mail.FileName;
}

TEST(MMailTest, GetMessageGivesTheTextWithCrLfLines) {
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) {
    big += (i % 7 == 0 ? ".." : "") + std::to_string(i) + " line of the body\r\n";
  }
  big += ".\r\n";
  struct Case {
    const char* name;
    Entry file;
    std::string text;  // or the error
  };
  const Case cases[] = {
      {"canonical file byte for byte", File("Subject: x\r\n\r\n..dot\r\n.\r\n"),
       "Subject: x\r\n\r\n..dot\r\n.\r\n"},
      {"canonical file larger than one read", File(big), big},
      {"end line only", File(".\r\n"), ".\r\n"},
      {"LF-only file", File("a\nb\n.\n"), "a\r\nb\r\n.\r\n"},
      {"CR-only file", File("a\rb\r.\r"), "a\r\nb\r\n.\r\n"},
      {"CR before CR LF is a line", File("a\r\r\n.\r\n"), "a\r\n\r\n.\r\n"},
      {"no final break", File("a\r\n."), "a\r\n.\r\n"},
      {"NUL cuts the text", File("a\r\nb\0c\r\n.\r\n"s), "a\r\nb\r\n"},
      {"empty file", File(""), ""},
      {"missing file", kMissing, "Get Message Error."},
      {"a directory", kDirectory, "Get Message Error."},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    Place(dir, "m", c.file);
    const MMail mail("m", "u", dir.path());
    std::string text;
    std::string error = ErrorOf([&] { text = mail.GetMessage(); });
    EXPECT_EQ(error == "<no error>" ? text : error, c.text) << c.name;
  }
}

TEST(MMailTest, PurgeDeletesMarkedFilesAndKeepsWhatItCannotDelete) {
  struct Case {
    const char* name;
    Entry file;
    bool deleted;
    bool keep;
    bool still_there;
  };
  const Case cases[] = {
      {"unmarked", File(".\r\n"), false, true, true},
      {"unmarked, missing", kMissing, false, true, false},
      {"marked", File(".\r\n"), true, false, false},
      {"marked, missing", kMissing, true, true, false},
      {"marked, cannot be deleted", kDirectory, true, true, true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    Place(dir, "m", c.file);
    MMail mail("m", "u", dir.path());
    mail.Deleted = c.deleted;
    EXPECT_EQ(mail.Purge(), c.keep) << c.name;
    EXPECT_EQ(dir.Exists("m"), c.still_there) << c.name;
  }
}

TEST(MMailTest, EntryThatIsNoFileOfTheMailboxCountsAsMissing) {
  // The outer directory holds what such an entry would reach: the settings
  // file beside the mailbox, and a file in a folder inside it.
  testing::TempDir app;
  const std::string dir = app.Join("MailBox2");
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(dir + "/sub");
  const std::string settings = "[Haldwick]\r\nPort=110\r\n.\r\n";
  app.Write("Haldwick.INI", settings);
  app.Write("MailBox2/sub/m", ".\r\n");
  // Read as a name on the other system's separator, this one is a file of
  // the directory on POSIX; it is refused all the same.
#ifndef _WIN32
  app.Write("MailBox2/..\\Haldwick.INI", ".\r\n");
#endif
  const char* const names[] = {
      "../Haldwick.INI", "..\\Haldwick.INI", "sub/m", "sub\\m", ".", "..", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsMailboxFileName(name));
    EXPECT_NE(RefusedEntryReason(2, name).find("entry 3 ( " + std::string(name) + " )"),
              std::string::npos)
        << RefusedEntryReason(2, name);
    MMail mail(name, "u", dir);
    EXPECT_EQ(ErrorOf([&] { mail.GetSize(); }), "GetSize Error.");
    EXPECT_EQ(ErrorOf([&] { mail.GetMessage(); }), "Get Message Error.");
    std::vector<MMail> many(1100, MMail("ok", "u", dir));
    many[7] = mail;
    app.Write("MailBox2/ok", ".\r\n");
    MeasureSizes(many);
    EXPECT_EQ(many[7].Size, -1) << "measured through the entry";
    EXPECT_EQ(many[8].Size, 0);

    // DELE and QUIT drop the entry, as for a file that is gone, and remove
    // nothing outside the directory, neither at once nor by a later store.
    app.Write("MailBox2/FILENAMELIST.DAT", "ok\r\n" + std::string(name) + "\r\n");
    app.Write("MailBox2/UIDLLIST.DAT", "u1\r\nu2\r\n");
    Loaded l = Load(dir);
    ASSERT_EQ(l.error, "<no error>");
    l.mails[1].Deleted = true;
    EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir, l.mails); }), "<no error>");
    EXPECT_EQ(app.Read("MailBox2/FILENAMELIST.DAT"), "ok\r\n");
    EXPECT_TRUE(RecoverMailbox(dir));
    EXPECT_EQ(app.Read("Haldwick.INI"), settings);
    EXPECT_TRUE(app.Exists("MailBox2/sub/m"));
    EXPECT_FALSE(app.Exists("MailBox2/.haldwick-inflight"));
  }
  for (const char* name : {"m1", "a b", ".hidden", "...", "x..y"}) {
    EXPECT_TRUE(IsMailboxFileName(name)) << name;
    EXPECT_EQ(RefusedEntryReason(0, name), "") << name;
  }
  EXPECT_EQ(RefusedEntryReason(0, "../\x1b[2Jx"),
            "FILENAMELIST.DAT entry 1 ( ../?[2Jx ): not a file of the mailbox directory");
}

TEST(RecoverMailboxTest, RecordedNameOutsideTheDirectoryIsNeverRemoved) {
  testing::TempDir app;
  const std::string dir = app.Join("MailBox2");
  std::filesystem::create_directory(dir);
  app.Write("Haldwick.INI", "keep");
  app.Write("MailBox2/FILENAMELIST.DAT", "");
  app.Write("MailBox2/UIDLLIST.DAT", "");
  app.Write("MailBox2/orphan", ".\r\n");
  app.Write("MailBox2/.haldwick-inflight", "../Haldwick.INI\r\n..\r\norphan\r\n");
  EXPECT_TRUE(RecoverMailbox(dir));
  EXPECT_EQ(app.Read("Haldwick.INI"), "keep");
  EXPECT_FALSE(app.Exists("MailBox2/orphan"));
  EXPECT_FALSE(app.Exists("MailBox2/.haldwick-inflight"));
}

// Three messages m1..m3 with ids u1..u3; the lists in LF form without a
// final break, so every update visibly rewrites them.
constexpr char kOldNames[] = "m1\nm2\nm3";
constexpr char kOldUidls[] = "u1\nu2\nu3";

void PlaceThreeMessages(const testing::TempDir& dir) {
  dir.Write("FILENAMELIST.DAT", kOldNames);
  dir.Write("UIDLLIST.DAT", kOldUidls);
  for (const char* m : {"m1", "m2", "m3"}) dir.Write(m, std::string(m) + "\r\n.\r\n");
}

TEST(CommitMailboxTest, DeletesMarkedFilesAndRewritesBothLists) {
  struct Case {
    const char* name;
    Entry m2;  // what m2 really is on disk
    bool marks[3];
    std::string names, uidls;  // the lists afterwards
    Names messages;            // message files afterwards
  };
  const Case cases[] = {
      // Nothing to remove: nothing is written, the lists keep their form.
      {"nothing marked",
       File("m2\r\n.\r\n"),
       {false, false, false},
       kOldNames,
       kOldUidls,
       {"m1", "m2", "m3"}},
      {"DELE 2 of 3",
       File("m2\r\n.\r\n"),
       {false, true, false},
       "m1\r\nm3\r\n",
       "u1\r\nu3\r\n",
       {"m1", "m3"}},
      {"every message deleted", File("m2\r\n.\r\n"), {true, true, true}, "", "", {}},
      // The lists are committed before any removal: what cannot be removed
      // is unlisted all the same (and no file of ours, so it stays).
      {"undeletable entry is unlisted", kDirectory, {true, true, true}, "", "", {"m2"}},
      {"file removed by hand is unlisted",
       kMissing,
       {false, true, false},
       "m1\r\nm3\r\n",
       "u1\r\nu3\r\n",
       {"m1", "m3"}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    PlaceThreeMessages(dir);
    Place(dir, "m2", c.m2);
    Loaded l = Load(dir.path());
    ASSERT_EQ(l.error, "<no error>") << c.name;
    for (int i = 0; i < 3; ++i) l.mails[i].Deleted = c.marks[i];

    EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir.path(), l.mails); }), "<no error>") << c.name;
    EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), c.names) << c.name;
    EXPECT_EQ(dir.Read("UIDLLIST.DAT"), c.uidls) << c.name;
    Names expected = c.messages;
    expected.insert({"FILENAMELIST.DAT", "UIDLLIST.DAT"});
    // The IMAP index comes with the first commit of the lists.
    if (c.marks[0] || c.marks[1] || c.marks[2]) expected.insert("IMAPINDEX.DAT");
    EXPECT_EQ(DirectoryNames(dir), expected) << c.name;

    // The next session numbers the survivors from 1, unmarked.
    Loaded next = Load(dir.path());
    ASSERT_EQ(next.error, "<no error>") << c.name;
    EXPECT_EQ(next.file_names.Strings, SplitLines(c.names)) << c.name;
    EXPECT_EQ(next.uidls.Strings, SplitLines(c.uidls)) << c.name;
  }
}

TEST(CommitMailboxTest, ListThatCannotBeWrittenKeepsTheOldPair) {
  // The writer stages each new list beside the old one under this name;
  // a non-empty directory there makes the write fail, even for root.
  for (const char* staged : {".FILENAMELIST.DAT.new", ".UIDLLIST.DAT.new"}) {
    testing::TempDir dir;
    PlaceThreeMessages(dir);
    Place(dir, staged, kDirectory);
    Loaded l = Load(dir.path());
    ASSERT_EQ(l.error, "<no error>") << staged;
    l.mails[1].Deleted = true;

    EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir.path(), l.mails); }), "Update Error.") << staged;
    EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), kOldNames) << staged;
    EXPECT_EQ(dir.Read("UIDLLIST.DAT"), kOldUidls) << staged;
    // Nothing is removed, so every listed file is still there; nothing
    // half-made is left beside the lists.
    EXPECT_EQ(DirectoryNames(dir),
              (Names{"FILENAMELIST.DAT", "UIDLLIST.DAT", "m1", "m2", "m3", staged}))
        << staged;
  }
}

TEST(CommitMailboxTest, FailedUpdateSaysWhichFileAndWhy) {
  // A non-empty directory under the name that the step writes makes it
  // fail, even for root; the reason names that file, from the directory
  // above the mailbox, and the system's words follow.
  for (const char* blocked : {".FILENAMELIST.DAT.new", ".UIDLLIST.DAT.new", ".haldwick-inflight"}) {
    SCOPED_TRACE(blocked);
    testing::TempDir app;
    const std::string dir = app.Join("MailBox2");
    std::filesystem::create_directory(dir);
    app.Write("MailBox2/FILENAMELIST.DAT", kOldNames);
    app.Write("MailBox2/UIDLLIST.DAT", kOldUidls);
    for (const char* m : {"m1", "m2", "m3"}) app.Write(std::string("MailBox2/") + m, ".\r\n");
    std::filesystem::create_directory(dir + "/" + blocked);
    app.Write(std::string("MailBox2/") + blocked + "/inside", "x");
    Loaded l = Load(dir);
    ASSERT_EQ(l.error, "<no error>");
    l.mails[0].Deleted = true;
    std::string reason;
    EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir, l.mails, ProcessCrashPoint(), &reason); }),
              "Update Error.");
    const std::string named = NativePath("MailBox2/"s + blocked) + ": ";
    EXPECT_TRUE(reason.starts_with(named)) << reason;
    EXPECT_GT(reason.size(), named.size()) << reason;
    EXPECT_TRUE(app.Exists("MailBox2/m1"));

    // The store's half gives the same line.
    reason.clear();
    MStringList names, uidls;
    names.Strings = {"m2"};
    uidls.Strings = {"u2"};
    const std::string error =
        ErrorOf([&] { SaveMailboxLists(dir, names, uidls, {}, ProcessCrashPoint(), &reason); });
    if (std::string(blocked) != ".haldwick-inflight") {
      EXPECT_EQ(error, "Update Error.");
      EXPECT_TRUE(reason.starts_with(named)) << reason;
    } else {
      EXPECT_EQ(error, "<no error>");
    }
  }
}

TEST(CommitMailboxTest, InterruptedUpdateLeavesTheOldPairOrTheNewOne) {
  // Steps: 1 both new lists and the index written, 2 committed, 3 one
  // renamed, 4 two, 5 all three.
  for (int step = 1; step <= 5; ++step) {
    testing::TempDir dir;
    PlaceThreeMessages(dir);
    Loaded l = Load(dir.path());
    ASSERT_EQ(l.error, "<no error>") << "step " << step;
    l.mails[1].Deleted = true;

    {
      testing::CuttingFileSystem cut(testing::CutAfterReplacementStep(step));
      testing::UsingFileSystem use(cut);
      // Cut after both lists are in place, the update has committed; only
      // its removals are cut short.
      EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir.path(), l.mails); }),
                step == 5 ? "<no error>" : "Update Error.")
          << "step " << step;
      EXPECT_TRUE(cut.cut()) << "step " << step;
    }

    // The next reader completes or ignores the cut-short update by itself.
    Loaded next = Load(dir.path());
    ASSERT_EQ(next.error, "<no error>") << "step " << step;
    const bool committed = step >= 2;
    EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), committed ? "m1\r\nm3\r\n" : kOldNames)
        << "step " << step;
    EXPECT_EQ(dir.Read("UIDLLIST.DAT"), committed ? "u1\r\nu3\r\n" : kOldUidls) << "step " << step;
    EXPECT_EQ(
        Pairs(next.mails),
        (committed ? std::vector<std::pair<std::string, std::string>>{{"m1", "u1"}, {"m3", "u3"}}
                   : std::vector<std::pair<std::string, std::string>>{{"m1", "u1"},
                                                                      {"m2", "u2"},
                                                                      {"m3", "u3"}}))
        << "step " << step;

    // The next start-up removes the file the committed update unlisted; a
    // later update of the uncommitted one works and leaves nothing of it.
    EXPECT_TRUE(RecoverMailbox(dir.path())) << "step " << step;
    EXPECT_EQ(dir.Exists("m2"), !committed) << "step " << step;
    if (!committed) next.mails[1].Deleted = true;
    EXPECT_EQ(ErrorOf([&] { CommitMailbox(dir.path(), next.mails); }), "<no error>")
        << "step " << step;
    EXPECT_EQ(DirectoryNames(dir),
              (Names{"FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT", "m1", "m3"}))
        << "step " << step;
  }
}

TEST(RecoverMailboxTest, RemovesOnlyRecordedFilesThatNoListNames) {
  struct Case {
    const char* name;
    const char* record;  // the in-flight record, "" for none
    Names left;          // message and user files afterwards
  };
  // m1..m3 are listed; "orphan" is a file of a cut-short store, "mine" a
  // file the user put there.
  const Case cases[] = {
      {"no record", "", {"m1", "m2", "m3", "orphan", "mine"}},
      {"recorded and unlisted", "orphan\r\n", {"m1", "m2", "m3", "mine"}},
      {"recorded but listed", "m2\r\norphan\r\n", {"m1", "m2", "m3", "mine"}},
      {"recorded, never written", "gone\r\n", {"m1", "m2", "m3", "orphan", "mine"}},
      {"working names are no messages",
       "FILENAMELIST.DAT\r\n.haldwick-inflight\r\n",
       {"m1", "m2", "m3", "orphan", "mine"}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    PlaceThreeMessages(dir);
    dir.Write("orphan", "o\r\n.\r\n");
    dir.Write("mine", "the user's own");
    if (*c.record != '\0') dir.Write(".haldwick-inflight", c.record);

    EXPECT_TRUE(RecoverMailbox(dir.path())) << c.name;
    Names expected = c.left;
    expected.insert({"FILENAMELIST.DAT", "UIDLLIST.DAT"});
    EXPECT_EQ(DirectoryNames(dir), expected) << c.name;
    EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), kOldNames) << c.name;
  }
}

TEST(RecoverMailboxTest, RemovesNothingWhileTheListCannotBeRead) {
  testing::TempDir dir;
  PlaceThreeMessages(dir);
  dir.Write("orphan", "o\r\n.\r\n");
  Place(dir, "stuck", kDirectory);  // not a file: left alone
  dir.Write(".haldwick-inflight", "orphan\r\nstuck\r\n");
  // A list that cannot be read: nothing is removed and the record stays.
  Place(dir, "FILENAMELIST.DAT", kDirectory);
  EXPECT_FALSE(RecoverMailbox(dir.path()));
  EXPECT_TRUE(dir.Exists("orphan"));
  EXPECT_TRUE(dir.Exists(".haldwick-inflight"));

  Place(dir, "FILENAMELIST.DAT", File(kOldNames));
  EXPECT_TRUE(RecoverMailbox(dir.path()));
  EXPECT_FALSE(dir.Exists("orphan"));
  EXPECT_TRUE(dir.Exists("stuck"));
  EXPECT_FALSE(dir.Exists(".haldwick-inflight"));
}

}  // namespace
}  // namespace haldwick
