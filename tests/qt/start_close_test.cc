// The life of the window: what it writes at exit, how it ends its workers,
// a second start of the real program on the same directory, and SIGTERM and
// SIGINT, which close it the way its exit items do.
#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QSystemTrayIcon>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/close_on_signal.h"
#include "app/qt/run_haldwick.h"
#include "feed_server_support.h"
#include "platform/instance_lock.h"
#include "support/daemon_pop3_client.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The real program on `dir`, on the offscreen platform. The private home and
// XDG directories of `dir` hold for it too.
void StartProgram(QProcess& program, const GatewayDir& dir) {
  // The child inherits the test's environment with only the platform replaced. The call does not
  // wait for the process, so callers follow it with waitForStarted.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(HALDWICK_QT_EXE),
                {QStringLiteral("--home"), QString::fromStdString(dir.path())});
}

TEST(StartCloseTest, TheSettingsAndBothListsAreWrittenAtExit) {
  enum class Before { kNothing, kMaximise, kHideToTray, kMinimiseIntoTray };
  struct Row {
    const char* what;
    Before before_exit;
    std::vector<const char*> keys;
  };
  // The line ends are part of the keys, so that a longer number cannot match: "Left=212" alone
  // would also be found in "Left=2120".
  const std::vector<const char*> moved = {"Left=212\r\n", "Top=151\r\n", "Width=520\r\n",
                                          "Height=310\r\n", "WindowMaximized=0\r\n"};
  const Row rows[] = {
      {"normal", Before::kNothing, moved},
      // A maximised window keeps the bounds saved before.
      {"maximised",
       Before::kMaximise,
       {"Left=30\r\n", "Top=40\r\n", "Width=450\r\n", "Height=220\r\n", "WindowMaximized=1\r\n"}},
      // Ending from the tray keeps the bounds the window had when it showed.
      {"hidden in the tray", Before::kHideToTray, moved},
      {"minimised into the tray", Before::kMinimiseIntoTray, moved},
  };
  for (const Row& row : rows) {
    GatewayDir dir;
    // These bounds differ from the ones set further down, so the saved file shows which were kept:
    // 30, 40, 450 and 220 for the maximised row, 212, 151, 520 and 310 for the others.
    dir.AddSettings({"Left=30", "Top=40", "Width=450", "Height=220"});
    // The empty entry in the middle must survive loading and saving, and is expected back as a
    // blank line between "a" and "b".
    dir.WriteList("HOSTLIST.DAT", {"a", "", "b"});
    {
      OpenWindow open(dir);
      Form1Window& window = open.window();
      EXPECT_EQ(window.x(), 30) << row.what;
      EXPECT_EQ(window.width(), 450) << row.what;
      if (row.before_exit == Before::kMaximise) {
        window.showMaximized();
      } else {
        window.move(212, 151);
        window.resize(520, 310);
      }
      // Lets the new bounds or the maximised state reach the window before it is hidden or
      // minimised, since the tray rows expect those bounds in the file.
      Spin(20ms);
      if (row.before_exit == Before::kHideToTray) window.HideToTray();
      if (row.before_exit == Before::kMinimiseIntoTray) window.showMinimized();
      if (row.before_exit == Before::kHideToTray || row.before_exit == Before::kMinimiseIntoTray) {
        // Minimising is expected to hide the window altogether here, as the tray is available, and
        // that may need some turns of the event loop.
        ASSERT_TRUE(WaitFor([&] { return !window.isVisible(); })) << row.what;
      }
      // Both values are changed in memory only, so they can appear in the files only if the exit
      // wrote them.
      open.form().settings.USER = "bob";
      open.form().settings.urlList.Strings = {"http://127.0.0.1:9/x"};
      EXPECT_EQ(dir.Read("URLLIST.DAT"), "<missing>") << "nothing is written before the exit";
      ASSERT_TRUE(open.CloseAndFinish()) << row.what;
    }
    const std::string ini = dir.Read("Haldwick.INI");
    for (const char* key : row.keys) EXPECT_TRUE(Contains(ini, key)) << row.what << ": " << key;
    EXPECT_TRUE(Contains(ini, "USER=bob\r\n")) << row.what;
    EXPECT_EQ(dir.Read("URLLIST.DAT"), "http://127.0.0.1:9/x\r\n") << row.what;
    EXPECT_EQ(dir.Read("HOSTLIST.DAT"), "a\r\n\r\nb\r\n") << row.what;
  }
}

TEST(StartCloseTest, ClosingIsRefusedWhileTheMailboxIsBusy) {
  GatewayDir dir;
  OpenWindow open(dir);
  // Either flag alone must be enough to refuse the close, so they are set one at a time. Each
  // refusal adds one notice, which gives the two equal entries expected below. The flag is cleared
  // again each time because the fixture's destructor waits for both before it closes the window.
  for (bool session : {true, false}) {
    (session ? open.form().sessionActive : open.form().storeActive) = true;
    EXPECT_FALSE(open.Close()) << "session " << session;
    EXPECT_TRUE(open.window().isVisible()) << "session " << session;
    (session ? open.form().sessionActive : open.form().storeActive) = false;
  }
  EXPECT_EQ(open.notices(), (std::vector<std::string>{"メール処理中です。", "メール処理中です。"}));
  EXPECT_EQ(dir.Read("URLLIST.DAT"), "<missing>") << "a refused close saves nothing";
}

TEST(StartCloseTest, ACloseDuringAFetchEndsTheWorkersBeforeTheWindowGoes) {
  GatewayDir dir;
  FeedServer feed(FeedResponse({{"id-1", "Subject: one\r\n\r\nfirst\r\n"}}));
  // With two addresses in the list and the first request held, a request count that stays at one
  // shows that the close abandons the rest of the list instead of working through it.
  dir.WriteList("URLLIST.DAT", {feed.Url("/a"), feed.Url("/b")});
  // Held by pointer so that the window can be destroyed in the middle of the test and the INI file
  // read after that.
  auto open = std::make_unique<OpenWindow>(dir);
  TForm1& form = open->form();
  feed.Hold();
  open->Action("KA1")->trigger();
  ASSERT_TRUE(WaitFor([&] { return feed.requests() == 1; }));

  // Downloading, not storing: the close is allowed at once.
  ASSERT_TRUE(open->Close());
  // An accepted close does not yet mean that the workers have ended. FinishClose gets up to five
  // seconds for that, and only afterwards must the three thread pointers be null.
  ASSERT_TRUE(open->window().FinishClose(5s));
  EXPECT_EQ(form.fetchThread, nullptr);
  EXPECT_EQ(form.checkThread, nullptr);
  EXPECT_EQ(form.pop3sThread, nullptr);
  EXPECT_EQ(open->MemoCount(" POP3 Server Stopped"), 1);
  EXPECT_EQ(open->MemoCount(" Receiving data from "), 1) << "the second URL is not fetched";
  EXPECT_EQ(feed.requests(), 1);
  // OpenWindow::Close does not mark the fixture as finished, so its destructor closes and finishes
  // the window a second time here. That repeat has to succeed too, or the destructor reports a
  // failure.
  open.reset();
  EXPECT_TRUE(Contains(dir.Read("Haldwick.INI"), "USER=alice\r\n"));
}

TEST(StartCloseTest, ASecondStartEndsAtOnceAndBringsTheFirstForward) {
  struct Row {
    const char* what;
    bool tray;
  };
  // `tray` decides both whether the window is offered a tray and how it leaves the screen, by
  // hiding into the tray or by plain minimising.
  for (const Row row : {Row{"hidden in the tray", true}, Row{"minimised", false}}) {
    GatewayDir dir;
    OpenWindow open(dir, row.tray);
    // The fixture opens only the window, so the test takes the directory's instance lock itself
    // and connects it to the window, as the first program would. The second process then finds the
    // directory in use.
    std::unique_ptr<InstanceLock> lock = InstanceLock::Acquire(dir.path());
    ASSERT_NE(lock, nullptr) << row.what;
    BringForwardOnSecondStart(*lock, open.window());
    // Gives the tray a definite state, so that the checks at the end notice if coming forward
    // resets it.
    open.form().SetTrayState(TrayNewMail);
    if (row.tray) {
      open.window().HideToTray();
    } else {
      open.window().showMinimized();
    }
    Spin(20ms);
    // Confirms that the window is out of sight first. Otherwise the later wait for it to come
    // forward would succeed without the second start having done anything.
    ASSERT_FALSE(open.window().isVisible() && !open.window().isMinimized()) << row.what;

    QProcess second;
    StartProgram(second, dir);
    ASSERT_TRUE(second.waitForStarted(10000)) << row.what;
    // The first instance keeps serving its loop meanwhile.
    ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, 20s)) << row.what;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << row.what;
    EXPECT_EQ(second.exitCode(), 0) << row.what;

    EXPECT_TRUE(WaitFor([&] { return open.window().isVisible() && !open.window().isMinimized(); }))
        << row.what;
    // The tray entry and its state stay as they were.
    auto* tray = open.window().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
    EXPECT_EQ(tray->isVisible(), row.tray) << row.what;
    EXPECT_EQ(open.form().trayState, TrayNewMail) << row.what;
    EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNewMail)) << row.what;
    EXPECT_EQ(open.MemoCount(" POP3 Server Started "), 1)
        << row.what << ": the second one started nothing";
  }
}

TEST(StartCloseTest, TheSignalsStopFetchingAndCloseOnceTheSessionHasEnded) {
  struct Row {
    const char* what;
    int signal_number;
  };
  for (const Row row : {Row{"SIGTERM", SIGTERM}, Row{"SIGINT", SIGINT}}) {
    GatewayDir dir;
    FeedServer feed(FeedResponse({{"id-1", "Subject: one\r\n\r\nfirst\r\n"}}));
    dir.WriteList("URLLIST.DAT", {feed.Url("/a"), feed.Url("/b")});
    OpenWindow open(dir);
    TForm1& form = open.form();
    bool closed = false;
    QObject::connect(&open.window(), &Form1Window::Closed, [&closed] { closed = true; });
    // Must exist before the raise below, because the default action of either signal would end the
    // test process. Being declared after `open`, it is also destroyed before the window it refers
    // to.
    CloseOnSignal close_on_signal(open.window());

    feed.Hold();
    open.Action("KA1")->trigger();
    // Once the request has arrived, a worker is in the middle of a download, which is the moment
    // the signal has to interrupt.
    ASSERT_TRUE(WaitFor([&] { return feed.requests() == 1; })) << row.what;
    form.sessionActive = true;  // as from a client's connection to its end
    std::raise(row.signal_number);

    // The fetch gives up at once; the close waits for the session.
    EXPECT_TRUE(WaitFor([&] { return form.fetchThread == nullptr && form.checkThread == nullptr; }))
        << row.what;
    // Leaves time for a close that wrongly ignored the session to show itself before the checks
    // that the window is still there.
    Spin(350ms);
    std::raise(row.signal_number);  // a second request adds nothing
    Spin(50ms);
    EXPECT_FALSE(closed) << row.what;
    EXPECT_TRUE(open.window().isVisible()) << row.what;
    // Two signals were raised, yet a single notice is expected: the close stays pending and does
    // not announce itself again.
    EXPECT_EQ(open.notices(), std::vector<std::string>{"メール処理中です。"}) << row.what;
    EXPECT_EQ(feed.requests(), 1) << row.what << ": the second URL is not fetched";

    // Clearing the flag must be enough for the pending close to go through; no third signal is
    // sent.
    form.sessionActive = false;
    EXPECT_TRUE(WaitFor([&] { return closed; })) << row.what;
    EXPECT_FALSE(open.window().isVisible()) << row.what;
    EXPECT_EQ(open.notices().size(), 1u) << row.what;
  }
}

TEST(StartCloseTest, TheProgramOnSigtermWaitsForTheSessionThenSavesAndEndsWith0) {
  GatewayDir dir;
  QProcess program;
  // Passes the child's error output on to the test's own, so its messages appear in the test log.
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  StartProgram(program, dir);
  ASSERT_TRUE(program.waitForStarted(10000));

  // The greeting comes from the program's running loop, so its signal
  // handling is in place by then.
  std::unique_ptr<Pop3TestClient> client;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Every try makes a new client, since the port refuses connections until the program has
        // opened it. The one that connects is kept and becomes the session that holds up the exit
        // below.
        client = std::make_unique<Pop3TestClient>(dir.port());
        return client->connected();
      },
      20s));
  EXPECT_TRUE(client->ReadLine().starts_with("+OK ")) << "the greeting";
  EXPECT_EQ(dir.Read("URLLIST.DAT"), "<missing>");

  program.terminate();  // SIGTERM
  // Running out of time is the expected result: false means that the program was still alive after
  // half a second, held by the open connection.
  EXPECT_FALSE(program.waitForFinished(500)) << "ended during a session";
  // The session must still be served after the signal, and its end is what allows the program to
  // exit.
  EXPECT_EQ(client->Command("QUIT"), "+OK Haldwick/2.0 signing off.\r\n");
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  const std::string ini = dir.Read("Haldwick.INI");
  EXPECT_TRUE(Contains(ini, "WindowMaximized=0\r\n")) << ini;
  EXPECT_TRUE(Contains(ini, "USER=alice\r\n")) << ini;
  // The fixture wrote this line in plain text, so its absence also shows that the file was
  // rewritten.
  EXPECT_FALSE(Contains(ini, "PASS=secret\r\n")) << "stored protected";
  // Empty lists are written as well: the file was "<missing>" before the signal and now exists
  // without content.
  EXPECT_EQ(dir.Read("URLLIST.DAT"), "");
  EXPECT_EQ(dir.Read("HOSTLIST.DAT"), "");
}

}  // namespace
}  // namespace haldwick::testing
