/*
 * Tests the guard that keeps mailbox stores and POP3 sessions apart through the form's
 * `sessionActive` and `storeActive` flags. The first test calls TryRunStore with the session flag
 * set by hand. The second runs a real server with one thread that stores and one that logs in and
 * deletes, while the test thread runs the harness. It then compares the lists on disk with the
 * order in which messages were stored and deleted, so a lost update shows up as a wrong survivor.
 */
#include "mailbox/mailbox_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "support/mailbox_fixture.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FreeLoopbackPort;
using testing::Pop3TestClient;
using testing::ServerHarness;
using testing::StoredForm;

TEST(MailboxGuardTest, StoreRunsOnlyWithoutSessionAndAlwaysClearsItsFlag) {
  testing::TempDir dir;
  TForm1 form(dir.path());
  struct Case {
    bool session_active;
    bool store_throws;
    bool expect_ran;
  };
  // A refused store returns false without running. A store that throws has run, but its exception
  // reaches the caller, so `returned` keeps its initial false, and `storeActive` must be cleared
  // all the same.
  const Case cases[] = {
      {false, false, true},
      {true, false, false},
      {false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("session ") + (c.session_active ? "on" : "off") +
                 (c.store_throws ? ", store throws" : ""));
    form.sessionActive = c.session_active;
    bool ran = false;
    bool flag_during = false;
    bool returned = false;
    try {
      returned = form.mailboxGuard.TryRunStore([&] {
        ran = true;
        flag_during = form.storeActive;
        if (c.store_throws) throw std::runtime_error("disk full");
      });
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(c.store_throws);
    }
    EXPECT_EQ(ran, c.expect_ran);
    EXPECT_EQ(returned, c.expect_ran && !c.store_throws);
    EXPECT_EQ(flag_during, c.expect_ran);
    EXPECT_FALSE(form.storeActive);
  }
}

// Stores on the main thread and POP3 sessions that delete, hammering the
// same mailbox: the guard keeps them apart, so no update is lost.
TEST(MailboxGuardTest, StoresAndDeletingSessionsNeverOverlap) {
  constexpr int kInitial = 6;
  constexpr int kStores = 40;
  constexpr int kMaxSessions = 400;

  ServerHarness h(milliseconds(1), milliseconds(1));
  std::vector<std::string> expected;  // UIDLs in mailbox order, as they should end
  for (int i = 0; i < kInitial; ++i) {
    const std::string uid = "init-" + std::to_string(i);
    h.mailbox().Add({uid + ".eml", uid, StoredForm("Subject: " + uid + "\n\nbody\n")});
    expected.push_back(uid);
  }
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  TForm1& form = h.form();
  const std::string dir = form.mailBoxDir;

  std::atomic<int> overlaps{0};
  std::atomic<bool> stores_done{false};
  std::vector<std::string> stored;   // fetch thread, read after join
  std::vector<std::string> deleted;  // client thread, read after join
  std::string client_failure;

  // The store's role: appends one message to both lists, on the main thread
  // while storeActive is set.
  auto store_one = [&](const std::string& uid) {
    if (form.sessionActive || !form.storeActive) ++overlaps;
    // The lists are read, extended and written back whole. A session that updated them between the
    // load and the save would have its deletions undone, which is the loss the guard must prevent.
    MStringList names;
    MStringList uidls;
    names.LoadFromFile(JoinPath(dir, kFileNameListName));
    uidls.LoadFromFile(JoinPath(dir, kUidlListName));
    h.mailbox().Write(uid + ".eml", StoredForm("Subject: " + uid + "\n\nnew\n"));
    names.Strings.push_back(uid + ".eml");
    uidls.Strings.push_back(uid);
    std::this_thread::sleep_for(milliseconds(1));  // widen the window a session could hit
    SaveMailboxLists(dir, names, uidls);
    if (form.sessionActive) ++overlaps;
  };
  std::thread fetcher([&] {
    for (int i = 0; i < kStores; ++i) {
      const std::string uid = "new-" + std::to_string(i);
      // As the fetch worker waits, without its stop.
      form.mailboxGuard.StoreWhenNoSession([&] { store_one(uid); }, [] { return false; },
                                           [] { std::this_thread::sleep_for(milliseconds(1)); });
      stored.push_back(uid);
    }
    stores_done = true;
  });
  std::thread clients([&] {
    // Goes on until the stores are done and at least 41 sessions have run, with 400 as the upper
    // bound.
    for (int n = 0; n < kMaxSessions && !(stores_done && n > kStores); ++n) {
      Pop3TestClient client(port);
      if (!client.LogIn("alice", "secret")) {
        client_failure = "login failed in session " + std::to_string(n);
        return;
      }
      // A successful login means the session holds the mailbox, so no store may be active from
      // here until it ends.
      if (form.storeActive) ++overlaps;
      std::string uidl = client.Command("UIDL 1");
      std::string uid;
      if (uidl.starts_with("+OK 1 ")) {
        // Drops the six characters of "+OK 1 " and the closing CR LF: "+OK 1 init-0\r\n" has 14
        // characters, and the 6 kept are "init-0". On an empty mailbox the reply doesn't match,
        // `uid` stays empty and the session just quits.
        uid = uidl.substr(6, uidl.size() - 8);
        if (!client.Command("DELE 1").starts_with("+OK")) {
          client_failure = "DELE refused in session " + std::to_string(n);
          return;
        }
      }
      client.Send("QUIT\r\n");
      std::string bye = client.ReadUntilClosed();
      if (!bye.starts_with("+OK Haldwick/2.0 signing off.")) {
        client_failure = "no sign-off in session " + std::to_string(n) + ": " + bye;
        return;
      }
      // Recorded only after the sign-off, as a deletion takes effect with the update at QUIT.
      if (!uid.empty()) deleted.push_back(uid);
    }
  });
  bool finished = false;
  h.RunUntil([&] { return (finished = stores_done.load()); }, std::chrono::seconds(60));
  // Sessions may still be running when the last store is done, so the join goes through the
  // harness. Both threads are joined before the next ASSERT, since returning with a joinable
  // std::thread would end the program.
  h.WithClient([&] {
    clients.join();
    return 0;
  });
  fetcher.join();
  ASSERT_TRUE(finished);
  ASSERT_EQ(client_failure, "");
  ASSERT_TRUE(h.RunUntil([&] { return !form.sessionActive; }));

  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kStores));
  // More than six deletions means that sessions also removed messages stored during the run, not
  // just the initial ones.
  EXPECT_GT(deleted.size(), static_cast<std::size_t>(kInitial)) << "too few sessions to matter";
  // Every session deleted the first message of the mailbox as it found it,
  // so the survivors are the expected list without the deleted prefix.
  expected.insert(expected.end(), stored.begin(), stored.end());
  // Keeps `expected[i]` in range in the loop below.
  ASSERT_LE(deleted.size(), expected.size());
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    EXPECT_EQ(deleted[i], expected[i]) << "session " << i;
  }
  std::string survivors;
  std::string survivor_files;
  // With 41 deletions out of 46 messages, for example, the survivors start at index 41, which is
  // new-35, and both lists must hold new-35 to new-39 in that order.
  for (std::size_t i = deleted.size(); i < expected.size(); ++i) {
    survivors += expected[i] + "\r\n";
    survivor_files += expected[i] + ".eml\r\n";
  }
  EXPECT_EQ(h.mailbox().UidlList(), survivors);
  EXPECT_EQ(h.mailbox().FileNameList(), survivor_files);
  for (const std::string& uid : deleted) {
    EXPECT_FALSE(h.mailbox().Exists(uid + ".eml")) << uid;
  }
}

}  // namespace
}  // namespace haldwick
