// Power cuts at every step of a store, of a QUIT's update and of the
// recovery after them, through a file system that keeps only what was
// flushed (support/fault_file_system.h). A SIGKILL keeps the page cache, so
// only such a cut shows a flush that is missing. After each cut and the
// next store: nothing lost, nothing listed twice, the lists agree with the
// files, and no file is left that no list names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/form1.h"
#include "log/error_log.h"
#include "log/log_writer.h"
#include "mailbox/in_flight.h"
#include "mailbox/inbox_index.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/crash_point.h"
#include "platform/file.h"
#include "platform/main_thread.h"
#include "retrieval/limits.h"
#include "retrieval/store_mail.h"
#include "support/fault_file_system.h"
#include "support/mailbox_fixture.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::FaultFileSystem;
using testing::StoredForm;
using testing::TempDir;
using testing::UsingFileSystem;
using Lines = std::vector<std::string>;

const std::string kSep = "haldwickhaldwickhaldwickhaldwick\r\n";
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

std::string Body(const std::string& id) { return StoredForm("Subject: " + id + "\n\nbody " + id); }

std::string Response(const Lines& ids) {
  std::string response = kHead;
  for (const std::string& id : ids) response += kSep + id + "\r\n" + Body(id);
  return response;
}

// The mailbox as the disk holds it after the cut.
struct State {
  Lines names, uidls;
  std::map<std::string, std::string> files;
};

// The application directory and its mailbox, in memory: the mailbox holds
// `old` (file name = id) on the disk at the start.
class CrashTest : public ::testing::Test {
 protected:
  CrashTest()
      : app_(ResolvedPath(real_.path())),
        box_(app_ + "/MailBox2"),
        form_(app_),
        log_(" HTTP : ", ErrorLogPath(app_), nullptr) {
    BecomeMainThread();
    form_.mailBoxDir = box_;
  }

  void Place(const Lines& old) {
    fs_ = std::make_unique<FaultFileSystem>();
    fs_->AddDirectory(app_);
    fs_->AddDirectory(box_);
    std::string names, uidls;
    for (const std::string& id : old) {
      fs_->AddDurableFile(box_ + "/" + id, Body(id));
      names += id + "\r\n";
      uidls += id + "\r\n";
    }
    fs_->AddDurableFile(box_ + "/FILENAMELIST.DAT", names);
    fs_->AddDurableFile(box_ + "/UIDLLIST.DAT", uidls);
    MailboxIndex index{kValidity, static_cast<std::uint32_t>(old.size() + 1), {}, {}};
    for (std::size_t i = 0; i < old.size(); ++i) {
      index.entries.push_back(IndexEntry{old[i], static_cast<std::uint32_t>(i + 1), kIndexSeen, {},
                                         1700000000, -1});
    }
    fs_->AddDurableFile(box_ + "/" + kImapIndexName, IndexText(index));
    InboxIndex::For(box_).Forget();  // the cut's process is gone
    placed_ = old;
  }

  // The IMAP index after the next store: level with the lists, the same
  // UIDVALIDITY, every old message under its old UID with its flag, every
  // new one above them, ascending.
  void IndexSound(const State& s, const std::string& where) const {
    std::string why;
    std::optional<MailboxIndex> index = ParseIndex(s.files.at(kImapIndexName), &why);
    ASSERT_TRUE(index.has_value()) << where << ": " << why;
    EXPECT_EQ(index->uid_validity, kValidity) << where;
    ASSERT_EQ(index->entries.size(), s.names.size()) << where;
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < s.names.size(); ++i) {
      const IndexEntry& e = index->entries[i];
      EXPECT_EQ(e.file_name, s.names[i]) << where;
      EXPECT_GT(e.uid, last) << where << ": UIDs out of order";
      last = e.uid;
      auto was = std::find(placed_.begin(), placed_.end(), e.file_name);
      if (was != placed_.end()) {
        EXPECT_EQ(e.uid, static_cast<std::uint32_t>(was - placed_.begin() + 1)) << where;
        EXPECT_EQ(e.flags, static_cast<unsigned>(kIndexSeen)) << where << ": flag lost";
      } else {
        EXPECT_GT(e.uid, placed_.size()) << where << ": an old UID given again";
        EXPECT_EQ(e.flags, 0u) << where << ": a new message is not unseen";
      }
    }
    EXPECT_GT(index->uid_next, last) << where;
  }

  StoreMailResult Store(const Lines& ids) {
    CrashPoint never;
    return StoreMail(Response(ids), box_, app_, log_, form_.mailbox, form_,
                     std::chrono::system_clock::now(), never);
  }

  State Now() const {
    State s;
    s.files = fs_->Files(box_);
    s.names = SplitLines(s.files["FILENAMELIST.DAT"]);
    s.uidls = SplitLines(s.files["UIDLLIST.DAT"]);
    return s;
  }

  // The lists agree with each other and with the files: same length, no
  // entry twice, each entry's file holding its message. Returns the ids.
  static std::set<std::string> Sound(const State& s, const std::string& where) {
    EXPECT_EQ(s.names.size(), s.uidls.size()) << where;
    std::set<std::string> ids(s.uidls.begin(), s.uidls.end());
    EXPECT_EQ(ids.size(), s.uidls.size()) << where << ": an id listed twice";
    for (std::size_t i = 0; i < s.names.size() && i < s.uidls.size(); ++i) {
      EXPECT_EQ(s.names[i], s.uidls[i]) << where << ": entry " << i << " pairs two messages";
      auto file = s.files.find(s.names[i]);
      if (file == s.files.end()) {
        ADD_FAILURE() << where << ": " << s.names[i] << " is listed, its file is gone";
      } else {
        EXPECT_EQ(file->second, Body(s.uidls[i])) << where << ": " << s.names[i];
      }
    }
    return ids;
  }

  // After the next store: nothing but the lists and the listed files.
  static void NoOrphan(const State& s, const std::string& where) {
    std::set<std::string> expected(s.names.begin(), s.names.end());
    expected.insert({"FILENAMELIST.DAT", "IMAPINDEX.DAT", "UIDLLIST.DAT"});
    std::set<std::string> there;
    for (const auto& [name, contents] : s.files) there.insert(name);
    EXPECT_EQ(there, expected) << where;
  }

  // The ledger's directory is resolved on the disk (the journal names it so),
  // so the application directory is given in that form.
  TempDir real_;
  const std::string app_;
  const std::string box_;
  TForm1 form_;
  LogWriter log_;
  std::unique_ptr<FaultFileSystem> fs_;
  static constexpr std::uint32_t kValidity = 555;
  Lines placed_;
};

// The operations an uncut run of `body` makes, from a fresh placing.
template <typename Body>
long OperationsOf(FaultFileSystem& fs, Body&& body) {
  fs.CutAt(0);
  body();
  return fs.operations();
}

TEST_F(CrashTest, CutAtEveryStepOfAStoreAndOfTheRecoveryAfterIt) {
  const Lines old = {"o1", "o2"};
  const Lines fed = {"n1", "n2", "n3"};
  Place(old);
  long steps = 0;
  {
    UsingFileSystem use(*fs_);
    steps = OperationsOf(*fs_, [&] { Store(fed); });
  }
  ASSERT_GT(steps, 10);
  RecordProperty("store_steps", static_cast<int>(steps));
  // The last cut comes after the store's last step: a power cut right after
  // a store that said it was done.
  for (FaultFileSystem::Unflushed unflushed : FaultFileSystem::kAllUnflushed)
  for (long cut = 1; cut <= steps + 1; ++cut) {
    // Then one more cut in the recovery that the next store makes first,
    // at each of its steps (0: none).
    for (long again = 0;; ++again) {
      const std::string where =
          "store cut at " + std::to_string(cut) + ", recovery cut at " + std::to_string(again) +
          ", unflushed changes " + std::to_string(static_cast<int>(unflushed));
      Place(old);
      UsingFileSystem use(*fs_);
      fs_->CutAt(cut);
      const StoreMailResult stored = Store(fed);
      const bool acknowledged = stored.new_messages == 3 && !fs_->cut();
      fs_->Crash(unflushed);
      // The commit point: once the journal is on the disk, the new lists win.
      const bool committed = Now().files.count(kReplaceJournalName) != 0;
      bool recovery_cut = false;
      if (again > 0) {
        fs_->CutAt(again);
        Store({});
        recovery_cut = fs_->cut();
        fs_->Crash(unflushed);
      }
      Store({});  // the next store, uncut
      const State after = Now();
      const std::set<std::string> ids = Sound(after, where);
      for (const std::string& id : old) EXPECT_EQ(ids.count(id), 1u) << where << ": lost " << id;
      const std::size_t new_ones = ids.size() - old.size();
      EXPECT_TRUE(new_ones == 0 || new_ones == fed.size()) << where << ": half a store";
      if (acknowledged || committed) {
        EXPECT_EQ(new_ones, fed.size()) << where << ": a stored message was lost";
      }
      NoOrphan(after, where);
      IndexSound(after, where);
      if (::testing::Test::HasFailure()) return;
      // Every step of the recovery has been cut once.
      if (again > 0 && !recovery_cut) break;
    }
  }
}

TEST_F(CrashTest, ACutInALaterBatchKeepsTheEarlierOnesAndTheFetchAgainStoresTheRestOnce) {
  // More messages than one batch holds: the store commits in two rounds.
  const Lines old = {"o1"};
  Lines fed;
  for (std::size_t i = 0; i < kStoreBatchMessages + 3; ++i) fed.push_back("n" + std::to_string(i));
  Place(old);
  long steps = 0;
  {
    UsingFileSystem use(*fs_);
    steps = OperationsOf(*fs_, [&] { Store(fed); });
  }
  ASSERT_GT(steps, static_cast<long>(3 * fed.size()));
  // Cuts from the first batch's commit to past the end: whole batches
  // survive, each step keeps at least what the one before kept, and some
  // keep the first batch alone.
  std::size_t least = 0;
  bool first_alone = false;
  for (FaultFileSystem::Unflushed unflushed :
       {FaultFileSystem::Unflushed::kLost, FaultFileSystem::Unflushed::kKept}) {
    least = 0;
    for (long cut = steps - 80; cut <= steps + 1; ++cut) {
      const std::string where = "cut at " + std::to_string(cut) + " of " + std::to_string(steps) +
                                ", unflushed " + std::to_string(static_cast<int>(unflushed));
      Place(old);
      UsingFileSystem use(*fs_);
      fs_->CutAt(cut);
      Store(fed);
      fs_->Crash(unflushed);
      Store({});  // the recovery
      const std::size_t kept = Sound(Now(), where).size() - old.size();
      EXPECT_TRUE(kept == 0 || kept == kStoreBatchMessages || kept == fed.size())
          << where << ": " << kept << " new";
      EXPECT_GE(kept, least) << where << ": a later cut kept less";
      least = std::max(least, kept);
      first_alone = first_alone || kept == kStoreBatchMessages;
      // The fetch again: the rest once, nothing twice, no orphan.
      const StoreMailResult again = Store(fed);
      EXPECT_EQ(static_cast<std::size_t>(again.new_messages), fed.size() - kept) << where;
      const State after = Now();
      EXPECT_EQ(Sound(after, where).size(), old.size() + fed.size()) << where;
      NoOrphan(after, where);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(least, fed.size());
  }
  EXPECT_TRUE(first_alone) << "no cut fell between the two batches' commits";
}

TEST_F(CrashTest, CutAtEveryStepOfAQuitAndOfTheRecoveryAfterIt) {
  const Lines old = {"m1", "m2", "m3"};
  auto quit = [&] {
    MStringList names, uidls;
    std::vector<MMail> mails;
    try {
      // A session that cannot read the lists after the cut removes nothing.
      LoadMailbox(box_, names, uidls, mails, [](const std::string&, const std::string&) {});
      if (mails.size() != 3) return false;
      mails[1].Deleted = true;
      CrashPoint never;
      CommitMailbox(box_, mails, never);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  Place(old);
  long steps = 0;
  {
    UsingFileSystem use(*fs_);
    steps = OperationsOf(*fs_, quit);
  }
  ASSERT_GT(steps, 5);
  RecordProperty("quit_steps", static_cast<int>(steps));
  for (FaultFileSystem::Unflushed unflushed : FaultFileSystem::kAllUnflushed)
  for (long cut = 1; cut <= steps + 1; ++cut) {
    for (long again = 0;; ++again) {
      const std::string where =
          "QUIT cut at " + std::to_string(cut) + ", recovery cut at " + std::to_string(again) +
          ", unflushed changes " + std::to_string(static_cast<int>(unflushed));
      Place(old);
      UsingFileSystem use(*fs_);
      fs_->CutAt(cut);
      const bool acknowledged = quit() && !fs_->cut();
      fs_->Crash(unflushed);
      const bool committed = Now().files.count(kReplaceJournalName) != 0;
      bool recovery_cut = false;
      if (again > 0) {
        fs_->CutAt(again);
        Store({});
        recovery_cut = fs_->cut();
        fs_->Crash(unflushed);
      }
      Store({});
      const State after = Now();
      const std::set<std::string> ids = Sound(after, where);
      EXPECT_EQ(ids.count("m1"), 1u) << where;
      EXPECT_EQ(ids.count("m3"), 1u) << where;
      if (acknowledged || committed) {
        EXPECT_EQ(ids.count("m2"), 0u) << where << ": came back";
      }
      NoOrphan(after, where);
      IndexSound(after, where);
      if (::testing::Test::HasFailure()) return;
      // Every step of the recovery has been cut once.
      if (again > 0 && !recovery_cut) break;
    }
  }
}

}  // namespace
}  // namespace haldwick
