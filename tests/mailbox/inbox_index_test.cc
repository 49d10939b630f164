/*
 * Checks the mailbox index at three levels: its text form, the matching of its entries to a list
 * of file names, and its life on disk. The first two work on values in memory, through IndexText
 * with ParseIndex and through LevelIndex. The disk tests use a temporary directory and change the
 * mailbox by storing, expunging and committing, then drop the in-memory index with Forget so that
 * the next use must read the file. Throughout, a UID must keep naming the same message under one
 * UIDVALIDITY, and an index that cannot be matched must come back under another.
 */
#include "mailbox/inbox_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mailbox/in_flight.h"
#include "mailbox/mailbox.h"
#include "platform/error.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using Names = std::vector<std::string>;
using Uids = std::vector<std::uint32_t>;

// The defaults show up in the index text as "M 1 1700000000 -1 0 0 a" for an entry a with UID 1.
// The damage test searches for pieces of that line, so a changed default must be changed there
// too.
IndexEntry Entry(std::string name, std::uint32_t uid, unsigned flags = 0, Names keywords = {},
                 std::int64_t date = 1700000000, std::int64_t size = -1) {
  return IndexEntry{std::move(name), uid, flags, std::move(keywords), date, size};
}

TEST(InboxIndexFormatTest, EveryIndexReadsBackAsItWasWritten) {
  struct Case {
    const char* name;
    MailboxIndex index;
  };
  // The fields are UIDVALIDITY, UIDNEXT, the entries and the names waiting for removal. 4000000000
  // does not fit a signed 32-bit number, and "2 a b.eml" checks that a name's leading number and
  // spaces are not taken for fields of the line.
  const Case cases[] = {
      {"empty", MailboxIndex{7, 1, {}, {}}},
      {"flags, keywords, sizes",
       MailboxIndex{4000000000u,
                    12,
                    {Entry("a", 3, kIndexSeen | kIndexDraft, {"$Label1", "Work"}, 5, 120),
                     Entry("b", 11, kIndexFlagBits, {}, 0, 0)},
                    {}}},
      {"file name with spaces and a number first",
       MailboxIndex{1, 3, {Entry("2 a b.eml", 2, 0, {"k"})}, {}}},
      {"waiting removals", MailboxIndex{9, 5, {Entry("x", 4)}, {"gone one", "gone2"}}},
      {"most keywords", MailboxIndex{9, 2, {Entry("x", 1, 0, Names(kIndexKeywordLimit, "k"))}, {}}},
  };
  for (const Case& c : cases) {
    std::string why;
    std::optional<MailboxIndex> back = ParseIndex(IndexText(c.index), &why);
    // Fatal, because the next line dereferences back.
    ASSERT_TRUE(back.has_value()) << c.name << ": " << why;
    EXPECT_EQ(*back, c.index) << c.name;
  }
}

TEST(InboxIndexFormatTest, DamagedIndexIsRefusedWithItsReason) {
  const std::string good = IndexText(MailboxIndex{5, 4, {Entry("a", 1), Entry("b", 3)}, {}});
  // The undamaged text must parse first; otherwise the refusals below would prove nothing about
  // the damage.
  ASSERT_TRUE(ParseIndex(good).has_value());
  // Changes the first occurrence only, in a fresh copy of good. The text sought must be there: if
  // find fails, replace throws std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // a part of the reason
  };
  // The damage is often a single number. "M 3 " made "M 1 " gives two entries with UID 1, UIDNEXT
  // 3 is no longer above the entry with UID 3, and a keyword count of 2 leaves only "a" where two
  // keywords and a name should stand.
  const Case cases[] = {
      {"empty file", "", "empty"},
      {"another program's file", replaced("HALDWICK-IMAPINDEX 1", "X"), "not an index"},
      {"cut inside a line", good.substr(0, good.size() - 3), "cut short"},
      {"cut before the end line", good.substr(0, good.find("END")), "before the end"},
      {"an entry lost", replaced("M 1 1700000000 -1 0 0 a\r\n", ""), "entries missing"},
      {"UIDs out of order", replaced("M 3 ", "M 1 "), "out of order"},
      {"UID at UIDNEXT", replaced("UIDNEXT 4", "UIDNEXT 3"), "out of order"},
      {"UIDVALIDITY zero", replaced("UIDVALIDITY 5", "UIDVALIDITY 0"), "UIDVALIDITY"},
      {"unknown flag bit", replaced("M 1 1700000000 -1 0", "M 1 1700000000 -1 32"), "entry"},
      {"too many keywords", replaced("-1 0 0 a", "-1 0 65 a"), "entry"},
      {"keywords missing", replaced("-1 0 0 a", "-1 0 2 a"), "entry"},
      {"no file name", replaced(" 0 0 a\r\n", " 0 0 \r\n"), "no file"},
      {"text after the end", good + "M 9 0 -1 0 0 c\r\n", "follows the end"},
      {"unknown line", replaced("END", "Q 1\r\nEND"), "not understood"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseIndex(c.text, &why).has_value()) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

Uids UidsOfIndex(const MailboxIndex& index) {
  Uids uids;
  for (const IndexEntry& e : index.entries) uids.push_back(e.uid);
  return uids;
}

TEST(InboxIndexLevelTest, EntriesKeepTheirUidsWhileTheListsKeepTheirOrder) {
  // UIDs 3 and 4 are unused and UIDNEXT is 6, so a new entry that filled a gap instead of taking 6
  // would be noticed.
  const MailboxIndex old{100, 6, {Entry("a", 1, kIndexSeen), Entry("b", 2), Entry("c", 5)}, {}};
  struct Case {
    const char* name;
    std::optional<MailboxIndex> old;
    Names lists;
    bool rebuilt;
    Uids uids;
    std::uint32_t uid_next;
  };
  // In "moved up", c keeps 5; a and b had 1 and 2, which are now too low, so they take 6 and 7 and
  // UIDNEXT becomes 8. An empty list is no rebuild: UIDNEXT stays 6, so the expunged UIDs are not
  // given out again. A rebuild starts again from 1.
  const Case cases[] = {
      {"unchanged", old, {"a", "b", "c"}, false, {1, 2, 5}, 6},
      {"stored at the end", old, {"a", "b", "c", "d", "e"}, false, {1, 2, 5, 6, 7}, 8},
      {"expunged in the middle", old, {"a", "c"}, false, {1, 5}, 6},
      {"all expunged", old, {}, false, {}, 6},
      // A name out of its order cannot keep an old UID without breaking the
      // ascent: it and all after it are new.
      {"moved up", old, {"c", "a", "b"}, false, {5, 6, 7}, 8},
      {"new in front", old, {"x", "a"}, false, {6, 7}, 8},
      {"none of the old listed", old, {"x", "y"}, true, {1, 2}, 3},
      {"lost", std::nullopt, {"a", "b"}, true, {1, 2}, 3},
  };
  for (const Case& c : cases) {
    MailboxIndex next;
    EXPECT_EQ(LevelIndex(c.old, 100, c.lists, 1800000000, &next), c.rebuilt) << c.name;
    EXPECT_EQ(UidsOfIndex(next), c.uids) << c.name;
    EXPECT_EQ(next.uid_next, c.uid_next) << c.name;
    if (c.rebuilt) {
      // The 100 is also passed beside the old index, so the new UIDVALIDITY must exceed it even in
      // the "lost" row, which has no old index to read it from.
      EXPECT_GT(next.uid_validity, 100u) << c.name;
    } else {
      EXPECT_EQ(next.uid_validity, 100u) << c.name;
    }
    // Fatal, because the loop below indexes next.entries by the positions of c.lists.
    ASSERT_EQ(next.entries.size(), c.lists.size()) << c.name;
    for (std::size_t i = 0; i < c.lists.size(); ++i) {
      EXPECT_EQ(next.entries[i].file_name, c.lists[i]) << c.name;
    }
  }
  // The flags go with the entry, also when it had to take a new UID.
  MailboxIndex moved;
  // Here b keeps UID 2, and a, whose UID 1 would now descend, takes 6. The date checked below is
  // the entry's own 1700000000, not the 1800000000 given to this call.
  LevelIndex(old, 100, {"b", "a"}, 1800000000, &moved);
  EXPECT_EQ(moved.entries[1].flags, static_cast<unsigned>(kIndexSeen));
  EXPECT_EQ(moved.entries[1].internal_date, 1700000000);
}

class InboxIndexDiskTest : public ::testing::Test {
 protected:
  // Reads the file itself, not the InboxIndex in memory, so a change that was never written shows
  // up. On a parse failure the test is marked failed and goes on with an empty index.
  MailboxIndex OnDisk() {
    std::string why;
    std::optional<MailboxIndex> index = ParseIndex(dir_.Read(kImapIndexName), &why);
    EXPECT_TRUE(index.has_value()) << why;
    return index.value_or(MailboxIndex{});
  }
  // Adds names to the lists only, using the same names for both. The message files are written
  // separately with dir_.Write.
  void Store(const Names& names) { AppendToMailboxLists(dir_.path(), names, names); }
  // A restart: the next reader knows only the disk.
  void Restart() { InboxIndex::For(dir_.path()).Forget(); }
  // Follows the order of names, not that of the index. A name without an entry is left out, so the
  // result comes out shorter and the comparison fails.
  Uids UidsOf(const Names& names) {
    MailboxIndex index = OnDisk();
    Uids uids;
    for (const std::string& n : names) {
      for (const IndexEntry& e : index.entries) {
        if (e.file_name == n) uids.push_back(e.uid);
      }
    }
    return uids;
  }
  testing::TempDir dir_;
};

// A mailbox from before the index: a reader that only looks (a POP3 load,
// a store's read) builds the index without writing it; the first IMAP use
// must write it before the flags that name its UIDs, or a restart finds a
// journal of an index that never was and the flag is gone.
TEST_F(InboxIndexDiskTest, AnIndexFirstBuiltByALookIsWrittenBeforeItsFlags) {
  for (const char* n : {"m1", "m2"}) dir_.Write(n, "x\r\n.\r\n");
  // The lists are written by hand because Store would write an index as well, and this test needs
  // a mailbox without one.
  dir_.Write("FILENAMELIST.DAT", "m1\r\nm2\r\n");
  dir_.Write("UIDLLIST.DAT", "u1\r\nu2\r\n");
  InboxIndex& inbox = InboxIndex::For(dir_.path());
  std::uint32_t validity = 0;
  {
    // The lock is held while the index pointer is in use, and the braces release it before Restart
    // and the second Lock.
    auto lock = inbox.Lock();
    // The order matters: this look builds the index first, so the plain Current below meets one
    // that is in memory but not yet on disk.
    ASSERT_NE(inbox.Current(false), nullptr);
    MailboxIndex* index = inbox.Current();
    ASSERT_NE(index, nullptr);
    validity = index->uid_validity;
    index->entries[1].flags = kIndexFlagged;
    ASSERT_TRUE(inbox.SaveFlags(index->entries[1].uid));
  }
  Restart();
  auto lock = inbox.Lock();
  MailboxIndex* index = inbox.Current();
  ASSERT_NE(index, nullptr);
  // An equal UIDVALIDITY shows that the index was read back and not built anew.
  EXPECT_EQ(index->uid_validity, validity);
  EXPECT_EQ(index->entries[1].flags, static_cast<unsigned>(kIndexFlagged));
}

TEST_F(InboxIndexDiskTest, UidsAscendInStoreOrderAndAreNeverReused) {
  for (const char* n : {"m1", "m2", "m3", "m4"}) dir_.Write(n, "x\r\n.\r\n");
  Store({"m1", "m2"});
  Store({"m3"});
  const std::uint32_t validity = OnDisk().uid_validity;
  EXPECT_EQ(UidsOf({"m1", "m2", "m3"}), (Uids{1, 2, 3}));

  // An IMAP EXPUNGE of the newest, then a restart and a store: its UID is
  // not given again.
  EXPECT_EQ(ExpungeFromMailbox(dir_.path(), {3}, {}), Names{"m3"});
  EXPECT_FALSE(dir_.Exists("m3"));
  // After the restart only the file can tell that UID 3 was used, since its entry is gone. UIDNEXT
  // 4 must have been kept, and m4 takes it.
  Restart();
  Store({"m4"});
  EXPECT_EQ(UidsOf({"m1", "m2", "m4"}), (Uids{1, 2, 4}));

  // A POP3 QUIT that deletes m1 takes out its entry and keeps the rest.
  MStringList names, uidls;
  std::vector<MMail> mails;
  LoadMailbox(dir_.path(), names, uidls, mails);
  // The first mail is m1, as the mails are loaded in list order. Its deletion takes effect in
  // CommitMailbox below.
  mails[0].Deleted = true;
  CommitMailbox(dir_.path(), mails);
  Restart();
  dir_.Write("m5", "x\r\n.\r\n");
  Store({"m5"});
  const MailboxIndex after = OnDisk();
  EXPECT_EQ(after.uid_validity, validity);
  // m4 took 4 and m5 took 5, so 6 is next; neither removal set the number back.
  EXPECT_EQ(after.uid_next, 6u);
  EXPECT_EQ(UidsOf({"m2", "m4", "m5"}), (Uids{2, 4, 5}));
  EXPECT_EQ(dir_.Read("FILENAMELIST.DAT"), "m2\r\nm4\r\nm5\r\n");
}

TEST_F(InboxIndexDiskTest, AnIndexThatCannotBeTrustedIsRebuiltUnderANewUidValidity) {
  struct Case {
    const char* name;
    // Alters the index file after the mailbox is set up and before it is read again.
    std::function<void(testing::TempDir&)> spoil;
    const char* reason;  // empty: kept as it was
  };
  const Case cases[] = {
      {"intact", [](testing::TempDir&) {}, ""},
      {"lost", [](testing::TempDir& d) { std::filesystem::remove(d.Join(kImapIndexName)); },
       "missing"},
      {"cut short",
       [](testing::TempDir& d) {
         const std::string text = d.Read(kImapIndexName);
         d.Write(kImapIndexName, text.substr(0, text.size() - 8));
       },
       "damaged"},
      {"another mailbox's",
       [](testing::TempDir& d) {
         d.Write(kImapIndexName, IndexText(MailboxIndex{3, 9, {Entry("other", 8)}, {}}));
       },
       "does not match"},
  };
  for (const Case& c : cases) {
    // A directory of its own for each row, so that no row meets the index or the damage of
    // another.
    testing::TempDir dir;
    for (const char* n : {"m1", "m2"}) dir.Write(n, "x\r\n.\r\n");
    AppendToMailboxLists(dir.path(), {"m1", "m2"}, {"m1", "m2"});
    const std::uint32_t before = ParseIndex(dir.Read(kImapIndexName))->uid_validity;
    InboxIndex& inbox = InboxIndex::For(dir.path());
    // Drops any reason left from setting up the mailbox, so that the one taken later belongs to
    // this row's damage.
    inbox.TakeRebuildReason();
    c.spoil(dir);
    inbox.Forget();  // a restart
    std::uint32_t after = 0;
    {
      auto lock = inbox.Lock();
      MailboxIndex* index = inbox.Current();
      ASSERT_NE(index, nullptr) << c.name;
      after = index->uid_validity;
      // The same in every row, because a rebuild numbers the two messages from 1 again. Only the
      // UIDVALIDITY tells a client that its old UIDs no longer hold.
      EXPECT_EQ(UidsOfIndex(*index), (Uids{1, 2})) << c.name;
    }
    const std::string reason = inbox.TakeRebuildReason();
    if (*c.reason == '\0') {
      EXPECT_EQ(after, before) << c.name;
      EXPECT_EQ(reason, "") << c.name;
    } else {
      EXPECT_NE(after, before) << c.name;
      // 3 is the UIDVALIDITY of the other mailbox's index, which must not be taken over along with
      // its file.
      EXPECT_NE(after, 3u) << c.name;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
      EXPECT_NE(reason.find(std::to_string(after)), std::string::npos) << c.name << ": " << reason;
      // Written at once: the next start finds the same UIDVALIDITY.
      EXPECT_EQ(ParseIndex(dir.Read(kImapIndexName))->uid_validity, after) << c.name;
    }
  }
}

}  // namespace
}  // namespace haldwick
