// INBOX over the mailbox directory: the IMAP view, the POP3 session and the
// store through the real owner and the real files, and power cuts at every
// step of a flag change and an EXPUNGE through the in-memory file system.
#include "imap/inbox_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imap/message_text.h"
#include "mailbox/in_flight.h"
#include "mailbox/inbox_index.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/crash_point.h"
#include "platform/file.h"
#include "support/fault_file_system.h"
#include "support/mailbox_fixture.h"
#include "support/temp_dir.h"

namespace haldwick::imap {
namespace {

using Names = std::vector<std::string>;
using testing::StoredForm;

std::string Message(const std::string& id) {
  return StoredForm("Subject: " + id + "\n\n.line " + id + "\nbody");
}

// Stores the messages as a store does: files first, then the lists.
void StoreInto(const testing::TempDir& dir, const Names& ids) {
  for (const std::string& id : ids) dir.Write(id, Message(id));
  AppendToMailboxLists(dir.path(), ids, ids);
}

std::map<std::uint32_t, std::string> UidNames(InboxView& view, const std::string& dir) {
  std::map<std::uint32_t, std::string> out;
  const std::vector<ViewMessage> messages = view.Messages();
  auto lock = LockMailboxLists(dir);
  MailboxIndex* index = InboxIndex::For(dir).Current();
  for (const ViewMessage& m : messages) {
    for (const IndexEntry& e : index->entries) {
      if (e.uid == m.uid) out[m.uid] = e.file_name;
    }
  }
  return out;
}

std::uint32_t UidOf(InboxView& view, const std::string& dir, const std::string& name) {
  for (const auto& [uid, n] : UidNames(view, dir)) {
    if (n == name) return uid;
  }
  return 0;
}

TEST(InboxViewTest, MessagesComeWithTheirSizeDateAndNoSeenAndTheirParse) {
  testing::TempDir dir;
  StoreInto(dir, {"a", "b"});
  InboxView view(dir.path(), nullptr);
  const std::vector<ViewMessage> messages = view.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].uid, 1u);
  EXPECT_EQ(messages[1].uid, 2u);
  EXPECT_EQ(view.UidNext(), 3u);
  for (const ViewMessage& m : messages) {
    const std::string id = m.uid == 1 ? "a" : "b";
    EXPECT_EQ(m.size, MessageSizeFromStored(Message(id))) << id;
    EXPECT_EQ(m.size, testing::UnstuffedForm(Message(id)).size()) << id;
    EXPECT_FALSE(m.flags.Has(kSeen)) << id;
    EXPECT_GT(m.internal_date, 1600000000) << id;
    std::shared_ptr<const ParsedMessage> parse = view.Load(m.uid);
    ASSERT_NE(parse, nullptr) << id;
    // The second load is the kept one.
    EXPECT_EQ(view.Load(m.uid), parse) << id;
  }
  EXPECT_EQ(view.Load(9), nullptr);
  // Another session is not shown the same messages as recent.
  InboxView other(dir.path(), nullptr);
  StoreInto(dir, {"c"});
  EXPECT_TRUE(other.Messages().back().recent);
  EXPECT_FALSE(view.Messages().back().recent);
}

TEST(InboxViewTest, FlagChangesFromManySessionsAtOnceAreAllKeptAndSurviveARestart) {
  testing::TempDir dir;
  StoreInto(dir, {"a"});
  constexpr int kSessions = 4;
  constexpr int kRounds = 25;
  const unsigned system[kSessions] = {kSeen, kAnswered, kFlagged, kDraft};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      InboxView view(dir.path(), nullptr);
      MessageFlags mine{system[s], {"k" + std::to_string(s)}};
      MessageFlags churn{0, {"t" + std::to_string(s)}};
      for (int r = 0; r < kRounds; ++r) {
        // Each round adds and takes away a keyword of its own; the others'
        // flags must never be lost on the way.
        view.ModifyFlags(1, churn, MessageFlags());
        view.ModifyFlags(1, MessageFlags(), churn);
      }
      view.ModifyFlags(1, mine, MessageFlags());
    });
  }
  for (std::thread& t : threads) t.join();
  InboxIndex::For(dir.path()).Forget();  // a restart reads the disk
  InboxView view(dir.path(), nullptr);
  const MessageFlags flags = view.Messages().at(0).flags;
  EXPECT_EQ(flags.system, unsigned{kSeen | kAnswered | kFlagged | kDraft});
  EXPECT_EQ(std::set<std::string>(flags.keywords.begin(), flags.keywords.end()),
            (std::set<std::string>{"k0", "k1", "k2", "k3"}));
  // SetFlags gives exactly these; a gone message says so.
  EXPECT_TRUE(view.SetFlags(1, MessageFlags{kDeleted, {}}));
  EXPECT_EQ(view.Messages().at(0).flags, (MessageFlags{kDeleted, {}}));
  EXPECT_FALSE(view.SetFlags(7, MessageFlags{kSeen, {}}));
  EXPECT_FALSE(view.ModifyFlags(7, MessageFlags{kSeen, {}}, MessageFlags()).has_value());
}

// A POP3 session and an IMAP session on one mailbox through the owner.
TEST(InboxViewTest, PopSessionKeepsItsViewWhileImapExpungesAndQuitRemovesOnlyItsOwn) {
  testing::TempDir dir;
  StoreInto(dir, {"m1", "m2", "m3", "m4"});
  Mailbox owner;
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;
  auto reach = [&](int s) {
    std::lock_guard<std::mutex> lock(mutex);
    stage = s;
    changed.notify_all();
  };
  auto await = [&](int s) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stage >= s; });
  };
  std::vector<MailboxChange> told;
  const std::uint64_t id = owner.Subscribe([&](const MailboxChange& c) {
    std::lock_guard<std::mutex> lock(mutex);
    told.push_back(c);
  });

  std::string retrieved;
  std::string pop3_failure;
  std::thread pop3([&] {
    try {
      owner.BeginSession();
      {
        MailboxAccess access = owner.Acquire(MailboxUser::kSession);
        MStringList names, uidls;
        std::vector<MMail> mails;
        LoadMailbox(dir.path(), names, uidls, mails);
        reach(1);
        await(2);  // the IMAP EXPUNGE of m2 is done
        retrieved = mails[1].GetMessage();  // RETR 2 still works
        mails[2].Deleted = true;            // DELE 3
        CommitMailbox(dir.path(), mails);
      }
      owner.EndSession();
      SettlePendingRemovals(dir.path());
    } catch (const std::exception& e) {
      pop3_failure = e.what();
    }
    reach(3);
  });

  InboxView view(dir.path(), &owner);
  await(1);
  const std::uint32_t m2 = UidOf(view, dir.path(), "m2");
  const std::uint32_t m4 = UidOf(view, dir.path(), "m4");
  ASSERT_NE(m2, 0u);
  view.Expunge({m2});
  // Gone for IMAP and from the lists at once; its file waits for POP3.
  EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), "m1\r\nm3\r\nm4\r\n");
  EXPECT_EQ(UidNames(view, dir.path()).count(m2), 0u);
  EXPECT_EQ(view.Load(m2), nullptr);
  EXPECT_TRUE(dir.Exists("m2"));
  reach(2);
  await(3);
  pop3.join();
  owner.Unsubscribe(id);

  EXPECT_EQ(pop3_failure, "");
  EXPECT_EQ(retrieved, Message("m2"));
  // The QUIT took out m3 only, from the lists as they were then.
  EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), "m1\r\nm4\r\n");
  EXPECT_EQ(dir.Read("UIDLLIST.DAT"), "m1\r\nm4\r\n");
  EXPECT_FALSE(dir.Exists("m2"));
  EXPECT_FALSE(dir.Exists("m3"));
  // Both protocols agree: IMAP sees m1 and m4 under their old UIDs.
  const auto left = UidNames(view, dir.path());
  EXPECT_EQ(left, (std::map<std::uint32_t, std::string>{{1, "m1"}, {m4, "m4"}}));
  EXPECT_TRUE(InboxIndex::For(dir.path()).Current()->pending_removals.empty());
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().removed, Names{"m2"});
}

TEST(InboxViewTest, FlagsGoToTheJournalAndTheNextCommitTakesThemIn) {
  testing::TempDir dir;
  StoreInto(dir, {"a", "b"});
  const std::string index_before = dir.Read(kImapIndexName);
  {
    InboxView view(dir.path(), nullptr);
    view.Messages();
    ASSERT_TRUE(view.ModifyFlags(2, MessageFlags{kAnswered, {"$Done"}}, MessageFlags()));
  }
  // The change did not rewrite the index; a restart still finds it.
  EXPECT_TRUE(dir.Exists(kFlagJournalName));
  EXPECT_EQ(dir.Read(kImapIndexName), index_before);
  InboxIndex::For(dir.path()).Forget();
  {
    InboxView view(dir.path(), nullptr);
    EXPECT_EQ(view.Messages().at(1).flags, (MessageFlags{kAnswered, {"$Done"}}));
  }
  // A store's commit takes the flags into the index, and the journal goes.
  dir.Write("c", Message("c"));
  AppendToMailboxLists(dir.path(), {"c"}, {"c"});
  EXPECT_FALSE(dir.Exists(kFlagJournalName));
  std::optional<MailboxIndex> index = ParseIndex(dir.Read(kImapIndexName));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->entries.at(1).flags, static_cast<unsigned>(kIndexAnswered));
  EXPECT_EQ(index->entries.at(1).keywords, Names{"$Done"});
  // A journal left from before that commit (its removal failed) is read as
  // none: an older change must not come back over a newer one.
  dir.Write(kFlagJournalName, "HALDWICK-IMAPFLAGS " + std::to_string(index->uid_validity) + " " +
                                  std::to_string(index->journal - 1) + "\r\nF 2 0 0\r\n");
  InboxIndex::For(dir.path()).Forget();
  InboxView view(dir.path(), nullptr);
  EXPECT_EQ(view.Messages().at(1).flags, (MessageFlags{kAnswered, {"$Done"}}));
  // The next change writes over it rather than adding to it.
  ASSERT_TRUE(view.ModifyFlags(1, MessageFlags{kDraft, {}}, MessageFlags()));
  InboxIndex::For(dir.path()).Forget();
  const std::vector<ViewMessage> after = view.Messages();
  EXPECT_EQ(after.at(0).flags, (MessageFlags{kDraft, {}}));
  EXPECT_EQ(after.at(1).flags, (MessageFlags{kAnswered, {"$Done"}}));
}

TEST(InboxViewTest, TheFactorysViewsHearEveryChangeButTheirOwn) {
  testing::TempDir dir;
  StoreInto(dir, {"a", "b"});
  Mailbox owner;
  InboxViewFactory factory(owner, dir.path());
  std::atomic<int> heard_a{0};
  std::atomic<int> heard_b{0};
  std::shared_ptr<ImapMailboxView> a = factory.OpenInbox([&] { ++heard_a; });
  std::shared_ptr<ImapMailboxView> b = factory.OpenInbox([&] { ++heard_b; });
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->Messages().size(), 2u);
  ASSERT_TRUE(a->ModifyFlags(1, MessageFlags{kSeen, {}}, MessageFlags()));
  EXPECT_EQ(heard_a.load(), 0);
  EXPECT_EQ(heard_b.load(), 1);
  EXPECT_TRUE(b->Messages().at(0).flags.Has(kSeen));
  b->Expunge({2});
  EXPECT_EQ(heard_a.load(), 1);
  EXPECT_EQ(heard_b.load(), 1);
  // A store's notice reaches both; a released view hears nothing more.
  b.reset();
  dir.Write("c", Message("c"));
  AppendToMailboxLists(dir.path(), {"c"}, {"c"});
  owner.Announce(MailboxChange{{"c"}, {}, {}});
  EXPECT_EQ(heard_a.load(), 2);
  EXPECT_EQ(heard_b.load(), 1);
  EXPECT_EQ(a->Messages().size(), 2u);
}

TEST(InboxViewTest, ExpungeWithoutPopSessionRemovesTheFilesAtOnce) {
  testing::TempDir dir;
  StoreInto(dir, {"m1", "m2", "m3"});
  Mailbox owner;
  InboxView view(dir.path(), &owner);
  view.Messages();
  view.Expunge({1, 3, 99});
  EXPECT_EQ(dir.Read("FILENAMELIST.DAT"), "m2\r\n");
  EXPECT_FALSE(dir.Exists("m1"));
  EXPECT_FALSE(dir.Exists("m3"));
  EXPECT_TRUE(dir.Exists("m2"));
  EXPECT_EQ(view.Messages().size(), 1u);
  EXPECT_EQ(view.UidNext(), 4u);
}

// Power cuts through the in-memory file system.
class InboxCrashTest : public ::testing::Test {
 protected:
  InboxCrashTest() : box_(ResolvedPath(real_.path()) + "/MailBox2") {}

  void Place() {
    fs_ = std::make_unique<testing::FaultFileSystem>();
    fs_->AddDirectory(ResolvedPath(real_.path()));
    fs_->AddDirectory(box_);
    MailboxIndex index{kValidity, 4, {}, {}};
    std::string names;
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
      const std::string id = "m" + std::to_string(uid);
      fs_->AddDurableFile(box_ + "/" + id, Message(id));
      names += id + "\r\n";
      index.entries.push_back(IndexEntry{id, uid, 0, {}, 1700000000, -1});
    }
    fs_->AddDurableFile(box_ + "/FILENAMELIST.DAT", names);
    fs_->AddDurableFile(box_ + "/UIDLLIST.DAT", names);
    fs_->AddDurableFile(box_ + "/" + kImapIndexName, IndexText(index));
    InboxIndex::For(box_).Forget();
  }

  // After the cut, a restart and the recovery a start-up makes: the lists
  // and the index agree, UIDVALIDITY and every UID stand, and no file is
  // left that nothing names. Returns the index.
  MailboxIndex Sound(const std::string& where) {
    InboxIndex::For(box_).Forget();
    EXPECT_TRUE(RecoverMailbox(box_)) << where;
    std::map<std::string, std::string> files = fs_->Files(box_);
    const Names names = SplitLines(files["FILENAMELIST.DAT"]);
    EXPECT_EQ(SplitLines(files["UIDLLIST.DAT"]), names) << where;
    std::string why;
    EXPECT_TRUE(ParseIndex(files[kImapIndexName], &why).has_value()) << where << ": " << why;
    // With the flag journal read into it, as the next start reads it.
    std::optional<MailboxIndex> index;
    {
      InboxIndex& inbox = InboxIndex::For(box_);
      auto lock = inbox.Lock();
      inbox.Forget();
      if (MailboxIndex* current = inbox.Current(false)) index = *current;
    }
    EXPECT_TRUE(index.has_value()) << where;
    if (!index) return MailboxIndex{};
    EXPECT_EQ(index->uid_validity, kValidity) << where;
    EXPECT_EQ(index->uid_next, 4u) << where;
    EXPECT_EQ(index->entries.size(), names.size()) << where;
    for (std::size_t i = 0; i < names.size() && i < index->entries.size(); ++i) {
      EXPECT_EQ(index->entries[i].file_name, names[i]) << where;
      EXPECT_EQ("m" + std::to_string(index->entries[i].uid), names[i]) << where << ": UID moved";
      EXPECT_EQ(files[names[i]], Message(names[i])) << where;
    }
    std::set<std::string> expected(names.begin(), names.end());
    expected.insert({"FILENAMELIST.DAT", "UIDLLIST.DAT", kImapIndexName});
    // The working copies of a replacement cut before its commit are no
    // messages; the next replacement writes over them.
    std::set<std::string> there;
    for (const auto& f : files) {
      if (!f.first.starts_with(".") || !IsMailboxWorkingName(f.first)) there.insert(f.first);
    }
    EXPECT_EQ(there, expected) << where;
    return *index;
  }

  template <typename Body>
  void EveryCut(const char* what, Body&& body, const std::function<void(const MailboxIndex&, bool, const std::string&)>& check) {
    Place();
    long steps = 0;
    {
      testing::UsingFileSystem use(*fs_);
      fs_->CutAt(0);
      body();
      steps = fs_->operations();
    }
    ASSERT_GT(steps, 3);
    for (testing::FaultFileSystem::Unflushed unflushed : testing::FaultFileSystem::kAllUnflushed) {
      for (long cut = 1; cut <= steps + 1; ++cut) {
        const std::string where = std::string(what) + " cut at " + std::to_string(cut) +
                                  ", unflushed " + std::to_string(static_cast<int>(unflushed));
        Place();
        testing::UsingFileSystem use(*fs_);
        fs_->CutAt(cut);
        bool returned = false;
        try {
          returned = body() && !fs_->cut();
        } catch (const std::exception&) {
        }
        fs_->Crash(unflushed);
        check(Sound(where), returned, where);
        if (HasFailure()) return;
      }
    }
  }

  static constexpr std::uint32_t kValidity = 777;
  testing::TempDir real_;
  const std::string box_;
  std::unique_ptr<testing::FaultFileSystem> fs_;
};

TEST_F(InboxCrashTest, AFlagChangeThatReturnedIsNeverLost) {
  EveryCut(
      "STORE",
      [&] {
        // The first change starts the flag journal, the second adds to it.
        InboxView view(box_, nullptr);
        return view.ModifyFlags(2, MessageFlags{kFlagged, {"$Work"}}, MessageFlags()).has_value() &&
               view.ModifyFlags(3, MessageFlags{kSeen, {}}, MessageFlags()).has_value();
      },
      [&](const MailboxIndex& index, bool returned, const std::string& where) {
        ASSERT_EQ(index.entries.size(), 3u) << where;
        const IndexEntry& e = index.entries[1];
        const IndexEntry& f = index.entries[2];
        const bool kept = e.flags == kIndexFlagged && e.keywords == Names{"$Work"};
        if (returned) {
          EXPECT_TRUE(kept && f.flags == kIndexSeen) << where << ": a stored flag was lost";
        }
        EXPECT_TRUE(kept || (e.flags == 0 && e.keywords.empty())) << where << ": half a change";
        EXPECT_TRUE(kept || f.flags == 0) << where << ": the second change came before the first";
      });
}

TEST_F(InboxCrashTest, AnExpungeIsWholeOrNotAtAllAndLeavesNoFileBehind) {
  EveryCut(
      "EXPUNGE",
      [&] {
        Mailbox owner;
        InboxView view(box_, &owner);
        view.Expunge({2});
        return true;
      },
      [&](const MailboxIndex& index, bool returned, const std::string& where) {
        const bool gone = index.entries.size() == 2;
        if (returned) {
          EXPECT_TRUE(gone) << where << ": the expunged message came back";
        }
        EXPECT_TRUE(gone || index.entries.size() == 3) << where;
      });
}

TEST_F(InboxCrashTest, AnExpungeDuringAPopSessionLeavesNoFileBehindAfterACut) {
  EveryCut(
      "EXPUNGE during POP3",
      [&] {
        Mailbox owner;
        owner.BeginSession();
        InboxView view(box_, &owner);
        view.Expunge({1});
        // Still served to POP3 until its end.
        const bool kept = ActiveFileSystem().Exists(box_ + "/m1");
        owner.EndSession();
        SettlePendingRemovals(box_);
        return kept;
      },
      [&](const MailboxIndex& index, bool returned, const std::string& where) {
        if (returned) {
          EXPECT_EQ(index.entries.size(), 2u) << where;
        }
        EXPECT_TRUE(index.pending_removals.empty()) << where;
      });
}

}  // namespace
}  // namespace haldwick::imap
