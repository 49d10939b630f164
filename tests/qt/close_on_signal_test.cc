// SIGTERM and SIGINT close the window the way its exit items do: a POP3
// session in progress is waited for, then the settings and both lists are
// written and the program ends with 0.
#include "app/qt/close_on_signal.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "feed_server_support.h"
#include "support/daemon_pop3_client.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CloseOnSignalTest, TheSignalsStopFetchingAndCloseOnceTheSessionHasEnded) {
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
    CloseOnSignal close_on_signal(open.window());

    feed.Hold();
    open.Action("KA1")->trigger();
    ASSERT_TRUE(WaitFor([&] { return feed.requests() == 1; })) << row.what;
    form.sessionActive = true;  // as from a client's connection to its end
    std::raise(row.signal_number);

    // The fetch gives up at once; the close waits for the session.
    EXPECT_TRUE(WaitFor([&] { return form.fetchThread == nullptr && form.checkThread == nullptr; }))
        << row.what;
    Spin(350ms);
    std::raise(row.signal_number);  // a second request adds nothing
    Spin(50ms);
    EXPECT_FALSE(closed) << row.what;
    EXPECT_TRUE(open.window().isVisible()) << row.what;
    EXPECT_EQ(open.notices(), std::vector<std::string>{"メール処理中です。"}) << row.what;
    EXPECT_EQ(feed.requests(), 1) << row.what << ": the second URL is not fetched";

    form.sessionActive = false;
    EXPECT_TRUE(WaitFor([&] { return closed; })) << row.what;
    EXPECT_FALSE(open.window().isVisible()) << row.what;
    EXPECT_EQ(open.notices().size(), 1u) << row.what;
  }
}

TEST(CloseOnSignalTest, TheProgramOnSigtermWaitsForTheSessionThenSavesAndEndsWith0) {
  GatewayDir dir;  // its private home and XDG directories hold for the program too
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(HALDWICK_QT_EXE),
                {QStringLiteral("--home"), QString::fromStdString(dir.path())});
  ASSERT_TRUE(program.waitForStarted(10000));

  // The greeting comes from the program's running loop, so its signal
  // handling is in place by then.
  std::unique_ptr<Pop3TestClient> client;
  ASSERT_TRUE(WaitFor([&] {
    client = std::make_unique<Pop3TestClient>(dir.port());
    return client->connected();
  }, 20s));
  EXPECT_TRUE(client->ReadLine().starts_with("+OK ")) << "the greeting";
  EXPECT_EQ(dir.Read("URLLIST.DAT"), "<missing>");

  program.terminate();  // SIGTERM
  EXPECT_FALSE(program.waitForFinished(500)) << "ended during a session";
  EXPECT_EQ(client->Command("QUIT"), "+OK Haldwick/2.0 signing off.\r\n");
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  const std::string ini = dir.Read("Haldwick.INI");
  EXPECT_TRUE(Contains(ini, "WindowMaximized=0\r\n")) << ini;
  EXPECT_TRUE(Contains(ini, "USER=alice\r\n")) << ini;
  EXPECT_FALSE(Contains(ini, "PASS=secret\r\n")) << "stored protected";
  EXPECT_EQ(dir.Read("URLLIST.DAT"), "");
  EXPECT_EQ(dir.Read("HOSTLIST.DAT"), "");
}

}  // namespace
}  // namespace haldwick::testing
