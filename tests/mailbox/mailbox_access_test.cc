// The mailbox's owner: one store or one POP3 connection at a time, taken on
// each side's own thread, and the notices of what changed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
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

// A store's access that does not wait: taken only when the mailbox is free.
bool TryRunStore(Mailbox& mailbox, const std::function<void()>& store) {
  const MailboxAccess access = mailbox.Acquire(MailboxUser::kStore, Mailbox::Clock::now());
  if (!access) return false;
  store();
  return true;
}

TEST(MailboxAccessTest, StoreRunsOnlyWithoutSessionAndAlwaysClearsItsFlag) {
  testing::TempDir dir;
  TForm1 form(dir.path());
  struct Case {
    bool session_active;
    bool store_throws;
    bool expect_ran;
  };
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
      returned = TryRunStore(form.mailbox, [&] {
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

// Stores on a fetcher's thread and POP3 sessions that delete, hammering the
// same mailbox: the owner keeps them apart, so no update is lost.
TEST(MailboxAccessTest, StoresAndDeletingSessionsNeverOverlap) {
  constexpr int kInitial = 6;
  constexpr int kStores = 40;
  constexpr int kMaxSessions = 400;

  ServerHarness h(milliseconds(1));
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

  // The store's role: appends one message to both lists, on the fetcher's
  // thread while storeActive is set. A connection may be marked meanwhile
  // (it waits); a session must not hold the mailbox.
  auto store_one = [&](const std::string& uid) {
    if (form.mailbox.SessionHolds() || !form.storeActive) ++overlaps;
    MStringList names;
    MStringList uidls;
    names.LoadFromFile(JoinPath(dir, kFileNameListName));
    uidls.LoadFromFile(JoinPath(dir, kUidlListName));
    h.mailbox().Write(uid + ".eml", StoredForm("Subject: " + uid + "\n\nnew\n"));
    names.Strings.push_back(uid + ".eml");
    uidls.Strings.push_back(uid);
    std::this_thread::sleep_for(milliseconds(1));  // widen the window a session could hit
    SaveMailboxLists(dir, names, uidls);
    if (form.mailbox.SessionHolds()) ++overlaps;
  };
  std::thread fetcher([&] {
    for (int i = 0; i < kStores; ++i) {
      const std::string uid = "new-" + std::to_string(i);
      // As the fetch worker waits, without its stop.
      const MailboxAccess access = form.mailbox.Acquire(MailboxUser::kStore);
      store_one(uid);
      stored.push_back(uid);
    }
    stores_done = true;
  });
  std::thread clients([&] {
    for (int n = 0; n < kMaxSessions && !(stores_done && n > kStores); ++n) {
      Pop3TestClient client(port);
      if (!client.LogIn("alice", "secret")) {
        client_failure = "login failed in session " + std::to_string(n);
        return;
      }
      if (form.storeActive) ++overlaps;
      std::string uidl = client.Command("UIDL 1");
      std::string uid;
      if (uidl.starts_with("+OK 1 ")) {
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
      if (!uid.empty()) deleted.push_back(uid);
    }
  });
  bool finished = false;
  h.RunUntil([&] { return (finished = stores_done.load()); }, std::chrono::seconds(60));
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
  EXPECT_GT(deleted.size(), static_cast<std::size_t>(kInitial)) << "too few sessions to matter";
  // Every session deleted the first message of the mailbox as it found it,
  // so the survivors are the expected list without the deleted prefix.
  expected.insert(expected.end(), stored.begin(), stored.end());
  ASSERT_LE(deleted.size(), expected.size());
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    EXPECT_EQ(deleted[i], expected[i]) << "session " << i;
  }
  std::string survivors;
  std::string survivor_files;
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

// Each wait ends on the change that it waits for, or on its deadline or
// stop: a waiter never sleeps past it (the bounds here are only a test's
// safety net, far above any wake-up).
TEST(MailboxAccessTest, WaitersWakeOnTheChangeTheirDeadlineOrTheirStop) {
  using Clock = Mailbox::Clock;
  constexpr auto kNever = std::chrono::seconds(20);
  struct Case {
    const char* name;
    MailboxUser waiter;
    bool by_stop;  // else the holder lets go
    bool expect_taken;
  };
  const Case cases[] = {
      {"store waits out a connection", MailboxUser::kStore, false, true},
      {"store gives up at its stop", MailboxUser::kStore, true, false},
      {"session waits out a store", MailboxUser::kSession, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox mailbox;
    std::atomic<bool> stop{false};
    MailboxAccess store;
    if (c.waiter == MailboxUser::kStore) {
      mailbox.BeginSession();
    } else {
      store = mailbox.Acquire(MailboxUser::kStore, Clock::now());
      ASSERT_TRUE(store);
      mailbox.BeginSession();  // marked, then waiting, as a connection is
    }
    std::promise<bool> taken;
    std::thread waiter([&] {
      const MailboxAccess access =
          mailbox.Acquire(c.waiter, Clock::now() + kNever, [&] { return stop.load(); });
      taken.set_value(static_cast<bool>(access) &&
                      (c.waiter == MailboxUser::kSession || mailbox.storeActive.load()));
    });
    std::future<bool> result = taken.get_future();
    EXPECT_EQ(result.wait_for(milliseconds(100)), std::future_status::timeout) << "did not wait";
    if (c.by_stop) {
      stop = true;
      mailbox.WakeWaiters();
    } else if (c.waiter == MailboxUser::kStore) {
      mailbox.EndSession();
    } else {
      store.Release();
    }
    ASSERT_EQ(result.wait_for(kNever), std::future_status::ready);
    EXPECT_EQ(result.get(), c.expect_taken);
    waiter.join();
    EXPECT_FALSE(mailbox.storeActive) << "an ended store's mark is cleared";
  }

  // A session's deadline ends its wait while a store holds on.
  Mailbox mailbox;
  const MailboxAccess store = mailbox.Acquire(MailboxUser::kStore, Clock::now());
  ASSERT_TRUE(store);
  mailbox.BeginSession();
  EXPECT_FALSE(mailbox.Acquire(MailboxUser::kSession, Clock::now() + milliseconds(50)));
  EXPECT_TRUE(mailbox.storeActive);
  // A second store never joins the first.
  EXPECT_FALSE(mailbox.Acquire(MailboxUser::kStore, Clock::now() + milliseconds(50)));
}

// Subscribers hear of a change only once it is on the disk: the lists they
// read in the notice already show it.
TEST(MailboxAccessTest, SubscribersAreToldWhatAStoreAddedAndAQuitRemoved) {
  ServerHarness h;
  h.mailbox().Add({"m1.eml", "uid-1", StoredForm("Subject: one\n\nfirst\n")});
  h.mailbox().Add({"m2.eml", "uid-2", StoredForm("Subject: two\n\nsecond\n")});
  const std::uint16_t port = FreeLoopbackPort();
  h.Configure(port, true);
  ASSERT_TRUE(h.StartServer());
  TForm1& form = h.form();
  struct Heard {
    MailboxChange change;
    std::string names_then;
  };
  std::mutex mutex;
  std::vector<Heard> heard;
  const std::uint64_t id = form.mailbox.Subscribe([&](const MailboxChange& change) {
    std::lock_guard<std::mutex> lock(mutex);
    heard.push_back({change, h.mailbox().FileNameList()});
  });
  const std::string quit = h.WithClient([&] {
    Pop3TestClient client(port);
    client.LogIn("alice", "secret");
    client.Command("DELE 1");
    client.Send("QUIT\r\n");
    return client.ReadUntilClosed();
  });
  ASSERT_TRUE(quit.starts_with("+OK")) << quit;
  ASSERT_TRUE(h.RunUntil([&] { return !form.sessionActive; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].change.removed, std::vector<std::string>{"m1.eml"});
    EXPECT_TRUE(heard[0].change.added.empty());
    EXPECT_EQ(heard[0].names_then, "m2.eml\r\n");
  }
  form.mailbox.Unsubscribe(id);
  form.mailbox.Announce(MailboxChange{{"x"}, {}, {}});
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(heard.size(), 1u) << "nothing after Unsubscribe";
}

}  // namespace
}  // namespace haldwick
