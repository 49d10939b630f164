#include "retrieval/store_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "log/error_log.h"
#include "log/log_writer.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/main_thread.h"
#include "retrieval/unique_uidl.h"
#include "support/mailbox_fixture.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::FixtureMail;
using testing::MailboxFixture;
using testing::StoredForm;
using testing::TempDir;
using Clock = std::chrono::system_clock;
using Lines = std::vector<std::string>;

const std::string kSep = "haldwickhaldwickhaldwickhaldwick\r\n";
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

// A message text that names its id, so a test sees which file got which.
std::string Body(std::string_view id) {
  return StoredForm("Subject: " + std::string(id) + "\n\n.dot line of " + std::string(id));
}

// The same Body text goes into the feed and is later compared with the message file, so a match
// shows that the record was stored unchanged and under the right name.
std::string Response(const Lines& ids) {
  std::string response = kHead;
  for (const std::string& id : ids) response += kSep + id + "\r\n" + Body(id);
  return response;
}

// Writes down, at every change the store tells the window, whether
// storeActive was still set.
class StoreView : public FormView {
 public:
  explicit StoreView(const TForm1& form) : form_(form) {}
  std::vector<std::string> events;

  void StatusPanelChanged(int panel, const std::string& text) override {
    Note("panel " + std::to_string(panel) + " [" + text + "]");
  }
  void TrayIconChanged(const TrayIconData& data) override {
    Note("tray " + std::to_string(static_cast<int>(data.icon)));
  }

 private:
  // The suffix is taken at the moment of the call. An event marked free would mean the window was
  // told after the store had let go of the mailbox.
  void Note(std::string event) {
    events.push_back(event + (form_.storeActive ? " held" : " free"));
  }
  const TForm1& form_;
};

// An application directory for the ledger and the error log beside a
// mailbox directory with real list and message files, and the main window
// whose state the store changes.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : form_(app_.path()), view_(form_), log_(" HTTP : ", ErrorLogPath(app_.path()), &form_) {
    BecomeMainThread();
    form_.mailBoxDir = box_.dir();
    form_.SetView(&view_);
  }
  // view_ is declared after form_ and so is destroyed first; the form must drop its pointer before
  // that happens.
  ~StoreTest() override { form_.SetView(nullptr); }

  // Runs the store as the fetch worker does: tray on receiving first.
  StoreMailResult StoreResponse(
      const std::string& response,
      Clock::time_point now = Clock::time_point(std::chrono::days(20000))) {
    form_.SetTrayState(TrayReceiving);
    view_.events.clear();
    StoreMailResult result =
        StoreMail(response, box_.dir(), app_.path(), log_, form_.mailbox, form_, now);
    EXPECT_FALSE(form_.storeActive);
    return result;
  }
  StoreMailResult Store(const Lines& ids, Clock::time_point now) {
    return StoreResponse(Response(ids), now);
  }
  StoreMailResult Store(const Lines& ids) { return StoreResponse(Response(ids)); }

  Lines List(std::string_view name) const { return SplitLines(box_.Read(name)); }
  Lines UidlList() const { return List("UIDLLIST.DAT"); }
  Lines FileNameList() const { return List("FILENAMELIST.DAT"); }

  // The error-log messages, without time stamp and label.
  Lines Faults() const {
    Lines faults;
    if (!app_.Exists("ERROR_LOG.TXT")) return faults;
    for (const std::string& line : SplitLines(app_.Read("ERROR_LOG.TXT"))) {
      // The label is 8 characters long, which is the 8 skipped here. A line without it is kept
      // with a mark, so that it fails the comparison instead of vanishing.
      const std::size_t at = line.find(" HTTP : ");
      faults.push_back(at == std::string::npos ? "<unlabelled> " + line : line.substr(at + 8));
    }
    return faults;
  }

  // The count line of the last store: the last line of the activity log
  // that is not an error copy.
  std::string CountLine() const {
    for (auto it = form_.Memo().rbegin(); it != form_.Memo().rend(); ++it) {
      if (!it->starts_with("Error: ")) return *it;
    }
    return "<none>";
  }
  // Checks two different numbers: the log line gives the messages stored by this run, the panel
  // all messages now listed. With one old message and nothing new, the log says 0 and the panel 1.
  // The blank before the number keeps 13 from passing for 3, and the extra 8 characters demand a
  // time stamp in front.
  void ExpectCount(int n) const {
    const std::string tail = " " + std::to_string(n) + " Messages.";
    const std::string line = CountLine();
    EXPECT_TRUE(line.ends_with(tail) && line.size() > tail.size() + 8) << line;
    EXPECT_EQ(form_.StatusPanel(1), std::to_string(UidlList().size()) + " Messages ");
  }

  // The client deleted every message: both lists emptied, files gone.
  void DeleteAllMail() {
    // The files go first, because their names are known only from the list emptied below. The
    // ledger is left as it is, which is what the tests about deleted mail depend on.
    for (const std::string& name : FileNameList()) box_.Remove(name);
    box_.Write("UIDLLIST.DAT", "");
    box_.Write("FILENAMELIST.DAT", "");
  }

  // The order of these members matters: form_ is built from app_'s path, and view_ and log_ both
  // refer to form_. C++ constructs members in the order of declaration.
  TempDir app_;
  MailboxFixture box_;
  TForm1 form_;
  StoreView view_;
  LogWriter log_;
};

TEST_F(StoreTest, FirstFetchWithEmptyFeedCreatesEmptyListsAndRestoresTray) {
  for (TrayState remembered : {TrayNormal, TrayNewMail}) {
    SCOPED_TRACE(remembered);
    // A missing list is not an error on a first fetch: both must exist afterwards, empty, with no
    // fault logged.
    box_.Remove("UIDLLIST.DAT");
    box_.Remove("FILENAMELIST.DAT");
    // StoreResponse switches the tray to receiving after this, so the checks below show that the
    // store goes back to the earlier state and not to a fixed one.
    form_.SetTrayState(remembered);
    StoreMailResult result = StoreResponse(kHead);
    EXPECT_EQ(result.new_messages, 0);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(box_.Read("UIDLLIST.DAT"), "");
    EXPECT_EQ(box_.Read("FILENAMELIST.DAT"), "");
    ExpectCount(0);
    EXPECT_EQ(form_.trayIconData.icon, remembered);
    EXPECT_EQ(form_.trayState, remembered);
    EXPECT_EQ(Faults(), Lines{});
    // The window hears of the icon while the store still holds the mailbox.
    ASSERT_FALSE(view_.events.empty());
    EXPECT_EQ(view_.events.back(), "tray " + std::to_string(remembered) + " held");
  }
}

TEST_F(StoreTest, WorkedExampleGivesDistinctIdsAndFiles) {
  // Removing the colon turns "a:b" into file name "ab", which the second id then finds taken and
  // becomes "ab-1". The third id equals an entry made in this same run, so it gets a z: "a:bz",
  // file "abz". It is not skipped as known, because skipping goes by what was known before the
  // feed.
  StoreMailResult result = Store({"a:b", "ab", "a:b"});
  EXPECT_EQ(result.new_messages, 3);
  EXPECT_EQ(UidlList(), (Lines{"a:b", "ab", "a:bz"}));
  // "ab" is made twice; the second message must not overwrite the first.
  EXPECT_EQ(FileNameList(), (Lines{"ab", "ab-1", "abz"}));
  EXPECT_EQ(box_.Read("ab"), Body("a:b"));
  EXPECT_EQ(box_.Read("ab-1"), Body("ab"));
  EXPECT_EQ(box_.Read("abz"), Body("a:b"));
  ExpectCount(3);
  EXPECT_EQ(form_.trayIconData.icon, TrayNewMail);
  EXPECT_EQ(form_.trayState, TrayNewMail);
  // The whole sequence is compared, so an additional event, another order or a change told after
  // the store's end would fail.
  EXPECT_EQ(view_.events, (Lines{"panel 1 [3 Messages ] held", "tray 2 held"}));

  // A POP3 session reads what the store wrote, pairs intact.
  MStringList names, uidls;
  std::vector<MMail> mails;
  LoadMailbox(box_.dir(), names, uidls, mails);
  ASSERT_EQ(mails.size(), 3u);
  // Entries of the two lists belong together by position; one line too many in either would pair
  // every later message with a wrong id.
  EXPECT_EQ(mails[1].FileName, "ab-1");
  EXPECT_EQ(mails[1].Uidl, "ab");
}

// One store into a mailbox that already holds `listed`, and maybe stray
// files: which ids and file names the lists end with.
TEST_F(StoreTest, IdsAndFileNamesOfOneStore) {
  struct Case {
    const char* name;
    std::vector<FixtureMail> listed;
    Lines stray_files;  // in the directory, named by no list
    Lines stray_dirs;
    Lines feed;
    Lines uidls;       // UIDLLIST.DAT afterwards
    Lines file_names;  // FILENAMELIST.DAT afterwards
  };
  const std::vector<Case> cases = {
      {"listed id skipped",
       {{"f1", "m1", "old"}},
       {},
       {},
       {"m1", "m2"},
       {"m1", "m2"},
       {"f1", "m2"}},
      {"only listed ids",
       {{"f1", "m1", "old"}, {"f2", "m2", "old"}},
       {},
       {},
       {"m2", "m1"},
       {"m1", "m2"},
       {"f1", "f2"}},
      {"end of a listed id is new",
       {{"f1", "112", "old"}, {"f2", "xabc", "old"}},
       {},
       {},
       {"12", "abc"},
       {"112", "xabc", "12", "abc"},
       {"f1", "f2", "12", "abc"}},
      {"start of a listed id gets z",
       {{"f1", "abc", "old"}},
       {},
       {},
       {"ab"},
       {"abc", "abz"},
       {"f1", "abz"}},
      {"z until no entry begins with it",
       {{"f1", "abz", "old"}, {"f2", "abzz", "old"}},
       {},
       {},
       {"ab"},
       {"abz", "abzz", "abzzz"},
       {"f1", "f2", "abzzz"}},
      {"z walk over both lists",
       {{"f1", "bz", "old"}},
       {},
       {},
       {"b", "b"},
       {"bz", "bzz", "bzzz"},
       {"f1", "bzz", "bzzz"}},
      {"same id twice in one feed",
       {},
       {},
       {},
       {"x.1", "x.1", "x.1"},
       {"x.1", "x.1z", "x.1zz"},
       {"x.1", "x.1z", "x.1zz"}},
      {"letters digits dots unchanged",
       {},
       {},
       {},
       {"1717400000.M12P7.host"},
       {"1717400000.M12P7.host"},
       {"1717400000.M12P7.host"}},
      {"angle brackets",
       {},
       {},
       {},
       {"<a.b@example.org>"},
       {"<a.b@example.org>"},
       {"a.b@example.org"}},
      {"eleven removed characters",
       {},
       {},
       {},
       {"a\\b/c:d,e;f*g\"h<i>j|k?l"},
       {"a\\b/c:d,e;f*g\"h<i>j|k?l"},
       {"abcdefghijkl"}},
      {"id of removed characters only", {}, {}, {}, {"<>", "::"}, {"<>", "::"}, {"mail", "mail-1"}},
      {"made name listed for another id",
       {{"ab", "q", "old"}},
       {},
       {},
       {"a:b"},
       {"q", "a:b"},
       {"ab", "ab-1"}},
      {"suffixed name taken too",
       {{"ab", "q", "old"}, {"ab-1", "r", "old"}},
       {},
       {},
       {"a:b", "a;b"},
       {"q", "r", "a:b", "a;b"},
       {"ab", "ab-1", "ab-2", "ab-3"}},
      {"unlisted file in the way", {}, {"ab"}, {}, {"ab"}, {"ab"}, {"ab-1"}},
      {"directory in the way", {}, {}, {"ab"}, {"ab"}, {"ab"}, {"ab-1"}},
      {"names of the list files",
       {},
       {},
       {},
       {"UIDLLIST.DAT", "FILENAMELIST.DAT"},
       {"UIDLLIST.DAT", "FILENAMELIST.DAT"},
       {"UIDLLIST.DAT-1", "FILENAMELIST.DAT-1"}},
      {"names of the list writer's working files",
       {},
       {},
       {},
       {".UIDLLIST.DAT.new", ".FILENAMELIST.DAT.new", ".haldwick-replace", ".haldwick-replace.new"},
       {".UIDLLIST.DAT.new", ".FILENAMELIST.DAT.new", ".haldwick-replace", ".haldwick-replace.new"},
       {".UIDLLIST.DAT.new-1", ".FILENAMELIST.DAT.new-1", ".haldwick-replace-1",
        ".haldwick-replace.new-1"}},
      {"dot names", {}, {}, {}, {".", ".."}, {".", ".."}, {".-1", "..-1"}},
      {"three listed, two new",
       {{"f1", "u1", "o"}, {"f2", "u2", "o"}, {"f3", "u3", "o"}},
       {},
       {},
       {"u4", "u2", "u5"},
       {"u1", "u2", "u3", "u4", "u5"},
       {"f1", "f2", "f3", "u4", "u5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailboxFixture box(c.listed);
    TempDir app;
    for (const std::string& f : c.stray_files) box.Write(f, "stray");
    for (const std::string& d : c.stray_dirs)
      std::filesystem::create_directory(box.dir() + "/" + d);
    const auto before = box.Snapshot();
    form_.mailBoxDir = box.dir();

    StoreMailResult result = StoreMail(Response(c.feed), box.dir(), app.path(), log_, form_.mailbox,
                                       form_, Clock::now());

    EXPECT_EQ(SplitLines(box.Read("UIDLLIST.DAT")), c.uidls);
    EXPECT_EQ(SplitLines(box.Read("FILENAMELIST.DAT")), c.file_names);
    // The new files hold the records of the ids not listed, in feed order.
    Lines stored_feed_ids;
    for (const std::string& id : c.feed) {
      if (std::none_of(c.listed.begin(), c.listed.end(),
                       [&](const FixtureMail& m) { return m.uidl == id; })) {
        stored_feed_ids.push_back(id);
      }
    }
    const std::size_t old_count = c.listed.size();
    ASSERT_EQ(c.file_names.size(), old_count + stored_feed_ids.size());
    EXPECT_EQ(result.new_messages, static_cast<int>(stored_feed_ids.size()));
    for (std::size_t i = 0; i < stored_feed_ids.size(); ++i) {
      EXPECT_EQ(box.Read(c.file_names[old_count + i]), Body(stored_feed_ids[i]))
          << c.file_names[old_count + i];
    }
    // Nothing that was there before changed, list files apart.
    for (const auto& [name, contents] : before) {
      if (name == "UIDLLIST.DAT" || name == "FILENAMELIST.DAT") continue;
      EXPECT_EQ(box.Read(name), contents) << name;
    }
    for (const std::string& d : c.stray_dirs) {
      EXPECT_TRUE(std::filesystem::is_directory(box.dir() + "/" + d)) << d;
    }
  }
  EXPECT_EQ(Faults(), Lines{});
}

TEST_F(StoreTest, DeletedMailServedAgainIsNotStoredAgain) {
  const Clock::time_point t0 = Clock::time_point(std::chrono::days(20000));
  EXPECT_EQ(Store({"m1", "m2"}, t0).new_messages, 2);
  DeleteAllMail();
  // Both lists are empty by now, so only the ledger can tell that m1 and m2 were stored before.
  EXPECT_EQ(Store({"m1", "m2", "m3"}, t0 + std::chrono::hours(1)).new_messages, 1);
  EXPECT_EQ(UidlList(), Lines{"m3"});
  EXPECT_EQ(FileNameList(), Lines{"m3"});
  ExpectCount(1);
  // A feed of nothing but ledger ids stores nothing.
  DeleteAllMail();
  // The stores above left the tray on new mail. It is reset so that the last check can tell a
  // store without new messages from one with some.
  form_.SetTrayState(TrayNormal);
  EXPECT_EQ(Store({"m3", "m1"}, t0 + std::chrono::hours(2)).new_messages, 0);
  EXPECT_EQ(UidlList(), Lines{});
  ExpectCount(0);
  EXPECT_EQ(form_.trayIconData.icon, TrayNormal);
}

TEST_F(StoreTest, IdListedWithZIsNotStoredAgain) {
  box_.Add({"f1", "abc", "old"});
  EXPECT_EQ(Store({"ab"}).new_messages, 1);
  EXPECT_EQ(UidlList(), (Lines{"abc", "abz"}));
  // The lists hold "abz" but not "ab", so they cannot show that this id was served. It has to be
  // remembered in the form the server uses; otherwise each fetch would store it once more, next as
  // "abzz".
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Store({"ab"}).new_messages, 0) << run;
  }
  EXPECT_EQ(UidlList(), (Lines{"abc", "abz"}));
  EXPECT_EQ(FileNameList(), (Lines{"f1", "abz"}));
}

TEST_F(StoreTest, LedgerForgetsIdsNotServedFor180Days) {
  const Clock::time_point t0 = Clock::time_point(std::chrono::days(20000));
  const auto day = std::chrono::days(1);
  // A ledger line holds the time of the last serving in seconds since 1970, a blank and the id.
  // Day 20000 is 20000 * 86400 = 1728000000.
  const std::string t0_text = std::to_string(20000LL * 86400);
  Store({"m1"}, t0);
  DeleteAllMail();
  EXPECT_EQ(app_.Read("UIDLLEDGER.DAT"), t0_text + " m1\r\n");

  // Served again on day 100: known, and its time moves on.
  EXPECT_EQ(Store({"m1"}, t0 + 100 * day).new_messages, 0);
  const std::string t100_text = std::to_string((20000LL + 100) * 86400);
  EXPECT_EQ(app_.Read("UIDLLEDGER.DAT"), t100_text + " m1\r\n");
  // 179 days after the last serving it is still known ...
  EXPECT_EQ(Store({"m2"}, t0 + 279 * day).new_messages, 1);
  EXPECT_EQ(app_.Read("UIDLLEDGER.DAT"),
            t100_text + " m1\r\n" + std::to_string((20000LL + 279) * 86400) + " m2\r\n");
  // ... at 180 days it is dropped, and a later serving stores it again.
  StoreResponse(kHead, t0 + 280 * day);
  // An empty feed still drops old entries: 280 - 100 = 180 reaches the limit. The m2 entry stays
  // with its time from day 279, since being listed does not count as being served.
  EXPECT_EQ(app_.Read("UIDLLEDGER.DAT"), std::to_string((20000LL + 279) * 86400) + " m2\r\n");
  EXPECT_EQ(Store({"m1"}, t0 + 281 * day).new_messages, 1);
  // The forgotten id comes back without a z, because its list entry was deleted and no other entry
  // begins with it.
  EXPECT_EQ(UidlList(), (Lines{"m2", "m1"}));
}

// A CGI read from a cursor serves an old id again only after the cursor is
// lost; the ledger must still know it then, however long ago that was.
TEST_F(StoreTest, LedgerKeepsEveryIdWhileAFeedIsReadFromACursor) {
  const Clock::time_point t0 = Clock::time_point(std::chrono::days(20000));
  const auto day = std::chrono::days(1);
  Store({"m1"}, t0);
  DeleteAllMail();
  app_.Write("FEEDCURSORS.DAT", "cursor,gzip =1.ab.12 http://example.org/feed\r\n");
  // Polls of what is new: m1 is not served again for a year.
  EXPECT_EQ(Store({"m2"}, t0 + 200 * day).new_messages, 1);
  StoreResponse(kHead, t0 + 365 * day);
  EXPECT_NE(app_.Read("UIDLLEDGER.DAT").find(" m1\r\n"), std::string::npos);
  // The cursor file is lost: the whole feed comes again, and nothing of it
  // is new.
  ASSERT_EQ(std::remove(app_.Join("FEEDCURSORS.DAT").c_str()), 0);
  DeleteAllMail();
  EXPECT_EQ(Store({"m1", "m2"}, t0 + 366 * day).new_messages, 0);
  EXPECT_EQ(UidlList(), Lines{});
  // A file that offers gzip alone keeps no cursor: the old rule applies.
  app_.Write("FEEDCURSORS.DAT", "gzip - http://example.org/feed\r\n");
  StoreResponse(kHead, t0 + 366 * day + 181 * day);
  EXPECT_EQ(app_.Read("UIDLLEDGER.DAT"), "");
}

TEST_F(StoreTest, MailListedBeforeTheLedgerExistedEntersIt) {
  box_.Add({"f1", "old1", "old"});
  // The id old1 is skipped as listed, yet this run has to enter it in the ledger. After the
  // deletion nothing else would keep it from being stored again.
  Store({"old1", "new1"});
  DeleteAllMail();
  EXPECT_EQ(Store({"old1", "new1"}).new_messages, 0);
}

TEST_F(StoreTest, UnreadableLedgerIsReportedAndLeftAlone) {
  // A directory under the ledger's name exists but cannot be read as a file, whatever rights the
  // test runs with.
  std::filesystem::create_directory(app_.path() + "/UIDLLEDGER.DAT");
  EXPECT_EQ(Store({"m1"}).new_messages, 1);
  EXPECT_EQ(UidlList(), Lines{"m1"});
  // Exactly one fault is expected, and the message is stored all the same: without a readable
  // ledger the lists alone decide what is new.
  EXPECT_EQ(Faults(), Lines{"Ledger Read Error."});
  EXPECT_TRUE(std::filesystem::is_directory(app_.path() + "/UIDLLEDGER.DAT"));
  ExpectCount(1);
}

TEST_F(StoreTest, FeedFaultsKeepTheRecordsBefore) {
  struct Case {
    const char* name;
    std::string response;
    Lines uidls;
    Lines faults;
  };
  const std::string two = Response({"g1", "g2"});
  // A fault in the format ends the reading but keeps the records already complete, while an empty
  // id costs only its own record and g2 after it still arrives. A header that never ends gives
  // neither records nor a fault.
  const std::vector<Case> cases = {
      {"CR LF after the last record", two + "\r\n", {"g1", "g2"}, {"Invalid Mail Format."}},
      {"cut off in the third record",
       two + kSep + "g3\r\nSubject: x\r\n",
       {"g1", "g2"},
       {"Invalid Data-Format."}},
      {"empty id between",
       Response({"g1"}) + kSep + "\r\n" + Body("x") + kSep + "g2\r\n" + Body("g2"),
       {"g1", "g2"},
       {"Invalid UIDL Format."}},
      {"line before the first record",
       kHead + "\r\n" + two.substr(kHead.size()),
       {},
       {"Invalid Mail Format."}},
      {"header without its blank line", "HTTP/1.0 200 OK\r\nServer: x\r\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteAllMail();
    // Without this the ledger would know g1 and g2 from the case before and skip them. The error
    // log goes too, so that each case sees only its own faults.
    std::filesystem::remove(app_.path() + "/UIDLLEDGER.DAT");
    std::filesystem::remove(app_.path() + "/ERROR_LOG.TXT");
    StoreMailResult result = StoreResponse(c.response);
    EXPECT_EQ(UidlList(), c.uidls);
    // These ids contain no removed characters and meet no taken name, so file names and ids are
    // the same.
    EXPECT_EQ(FileNameList(), c.uidls);
    for (const std::string& id : c.uidls) EXPECT_EQ(box_.Read(id), Body(id)) << id;
    EXPECT_EQ(result.new_messages, static_cast<int>(c.uidls.size()));
    ExpectCount(static_cast<int>(c.uidls.size()));
    EXPECT_EQ(Faults(), c.faults);
  }
}

TEST_F(StoreTest, UnwritableMessageFileEndsTheStoreAndLosesNothing) {
  // A dangling link under the made name: nothing is there to look at, but
  // creating the file fails (root included).
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no dangling link to make a free name uncreatable";
#else
  ASSERT_EQ(::symlink("/nonexistent-haldwick-dir/m2", (box_.dir() + "/m2").c_str()), 0);
#endif
  form_.SetTrayState(TrayNormal);
  // The first message is written, the second fails and the third is not tried. What was written
  // before the failure still enters both lists, so the run counts one new message although it did
  // not complete.
  StoreMailResult result = Store({"m1", "m2", "m3"});
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.new_messages, 1);
  EXPECT_EQ(UidlList(), Lines{"m1"});
  EXPECT_EQ(FileNameList(), Lines{"m1"});
  EXPECT_EQ(Faults(), Lines{"Mail File Create Error."});
  EXPECT_FALSE(box_.Exists("m3"));
  ExpectCount(1);
  EXPECT_EQ(form_.trayIconData.icon, TrayNewMail);

  // Once the way is clear, the rest arrives; nothing came twice.
  box_.Remove("m2");
  // Only m1 counts as known by now. Had the broken run entered m2 or m3 in the ledger, they would
  // be skipped here and lost.
  EXPECT_EQ(Store({"m1", "m2", "m3"}).new_messages, 2);
  EXPECT_EQ(UidlList(), (Lines{"m1", "m2", "m3"}));
  EXPECT_EQ(FileNameList(), (Lines{"m1", "m2", "m3"}));
  EXPECT_EQ(box_.Read("m2"), Body("m2"));
}

TEST_F(StoreTest, UnwritableListsKeepTheOldOnesAndStoreNothing) {
  box_.Add({"f1", "u1", "old"});
  // The crash-safe writer's working file cannot be made.
  std::filesystem::create_directory(box_.dir() + "/.UIDLLIST.DAT.new");
  box_.Write(".UIDLLIST.DAT.new/keep", "x");
  form_.SetTrayState(TrayNormal);
  StoreMailResult result = Store({"m1"});
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.new_messages, 0);
  EXPECT_EQ(UidlList(), Lines{"u1"});
  EXPECT_EQ(FileNameList(), Lines{"f1"});
  EXPECT_EQ(Faults(), Lines{"List File Write Error."});
  ExpectCount(0);
  EXPECT_EQ(form_.trayIconData.icon, TrayNormal);
  // Beside the fixed text, the line that names the file and says why, as
  // for a message file that cannot be written.
  const std::string dir_name = box_.dir().substr(box_.dir().find_last_of("/\\") + 1);
  const std::string named = " " + NativePath(dir_name + "/.UIDLLIST.DAT.new") + ": ";
  const std::vector<std::string>& memo = form_.Memo();
  const auto why = std::find_if(memo.begin(), memo.end(), [&](const std::string& line) {
    return line.find(named) != std::string::npos;
  });
  ASSERT_NE(why, memo.end());
  EXPECT_GT(why->size(), why->find(named) + named.size()) << "a reason follows: " << *why;
  ASSERT_NE(std::next(why), memo.end());
  EXPECT_TRUE(std::next(why)->ends_with(" HTTP : List File Write Error.")) << *std::next(why);

  // The file written for it is not left behind unlisted.
  EXPECT_FALSE(box_.Exists("m1"));

  // The mail was not taken in: the next store gets it, under its own name.
  std::filesystem::remove_all(box_.dir() + "/.UIDLLIST.DAT.new");
  EXPECT_EQ(Store({"m1"}).new_messages, 1);
  EXPECT_EQ(UidlList(), (Lines{"u1", "m1"}));
  EXPECT_EQ(FileNameList(), (Lines{"f1", "m1"}));
}

TEST_F(StoreTest, ListsThatCannotBeReadAreNotReplaced) {
  struct Case {
    const char* name;
    bool uidl_list_is_directory;
    std::string uidls, file_names;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"a directory under a list's name", true, "", "f1\r\n", "List File Read Error."},
      {"lists of different lengths", false, "u1\r\nu2\r\n", "f1\r\n", "List Length Error."},
      {"only one list", false, "<missing>", "f1\r\n", "List Length Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailboxFixture box;
    TempDir app;
    LogWriter log(" HTTP : ", ErrorLogPath(app.path()), &form_);
    box.Remove("UIDLLIST.DAT");
    if (c.uidl_list_is_directory) {
      std::filesystem::create_directory(box.dir() + "/UIDLLIST.DAT");
    } else if (c.uidls != "<missing>") {
      box.Write("UIDLLIST.DAT", c.uidls);
    }
    box.Write("FILENAMELIST.DAT", c.file_names);
    const auto before = box.Snapshot();
    form_.mailBoxDir = box.dir();
    form_.SetTrayState(TrayReceiving);

    StoreMailResult result =
        StoreMail(Response({"m1"}), box.dir(), app.path(), log, form_.mailbox, form_);

    EXPECT_FALSE(form_.storeActive);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.new_messages, 0);
    EXPECT_EQ(box.Snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(app.path() + "/UIDLLEDGER.DAT"));
    const Lines errors = SplitLines(app.Read("ERROR_LOG.TXT"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].ends_with(std::string(" HTTP : ") + c.fault)) << errors[0];
    EXPECT_TRUE(CountLine().ends_with(" 0 Messages.")) << CountLine();
    EXPECT_EQ(form_.trayIconData.icon, TrayNormal);
  }
}

// The prefix rule as a plain walk over both lists, restarted after every
// appended z: the reference the indexed one must agree with.
std::string PlainMakeUniqueUidl(std::string candidate, const Lines& new_uidls, const Lines& uidls) {
  // Each round appends at most one z and tests again from the start, since the entry just met may
  // begin with the longer candidate too: "b" against "bz" becomes "bz" and then "bzz". It ends
  // because a candidate longer than every entry cannot be the beginning of any.
  for (;;) {
    bool extended = false;
    for (const Lines* list : {&new_uidls, &uidls}) {
      for (const std::string& entry : *list) {
        if (entry.compare(0, candidate.size(), candidate) == 0) {
          candidate.push_back('z');
          extended = true;
          break;
        }
      }
      if (extended) break;
    }
    if (!extended) return candidate;
  }
}

TEST(UniqueUidlsTest, AgreesWithThePlainWalk) {
  // Short ids over a tiny alphabet heavy in z: most are prefixes of others.
  const std::string alphabet = "azzb";
  // The fixed seed and the plain remainders below give the same ids on every run, so a reported
  // round and record can be reproduced.
  std::mt19937 random(20240601);
  auto random_id = [&] {
    std::string id(1 + random() % 5, ' ');
    for (char& c : id) c = alphabet[random() % alphabet.size()];
    return id;
  };
  int extended = 0;
  for (int round = 0; round < 200; ++round) {
    // Holds 0 to 29 ids, so an empty list occurs as well, and an id may be in it twice.
    Lines uidls(random() % 30);
    for (std::string& id : uidls) id = random_id();
    UniqueUidls unique(uidls);
    Lines new_uidls;
    for (int record = 0; record < 40; ++record) {
      const std::string id = random_id();
      const std::string expected = PlainMakeUniqueUidl(id, new_uidls, uidls);
      // Stops at the first difference, as later records build on the ids chosen before.
      ASSERT_EQ(unique.MakeUniqueUidl(id), expected)
          << "round " << round << " record " << record << " id " << id;
      if (expected != id) ++extended;
      // Both sides take in the same id after each record, so the next comparison starts from equal
      // contents.
      unique.Add(expected);
      new_uidls.push_back(expected);
    }
  }
  // The generated ids did exercise the rule.
  EXPECT_GT(extended, 2000);
}

// Unlike the rule for new ids, this lookup knows no prefixes: the end, the start and a longer form
// of "112" are all unknown. A blank is part of the id, so "a" does not match "a b", and case
// counts.
TEST(KnownUidlsTest, MatchesWholeIdsOnly) {
  const KnownUidls known(Lines{"112", "xabc", "a b", "m1"});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"112", true},  {"12", false}, {"11", false}, {"1122", false}, {"abc", false},
      {"xabc", true}, {"a b", true}, {"a", false},  {"M1", false},   {"m1", true},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(known.Contains(id), expected) << id;
}

}  // namespace
}  // namespace haldwick
