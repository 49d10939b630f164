// The desktop around the main window: the menu bar at the default size,
// the notice of new mail and the tray entry's tip.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/qt/form1_window.h"
#include "feed_server_support.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

// A menu that does not fit would show as an empty rectangle or as one past the bar's edge, so both
// are checked at the width of 435.
TEST(Form1DesktopTest, EveryMenuFitsTheMenuBarAtTheDefaultSize) {
  GatewayDir dir;
  OpenWindow open(dir);
  Form1Window& window = open.window();
  ASSERT_EQ(window.width(), 435);
  QMenuBar* bar = window.menuBar();
  for (QAction* menu : bar->actions()) {
    const QRect at = bar->actionGeometry(menu);
    EXPECT_FALSE(at.isEmpty()) << menu->text().toStdString();
    EXPECT_TRUE(bar->rect().contains(at)) << menu->text().toStdString();
  }
  // Qt gives its overflow button this object name; the button may be absent or hidden, and both
  // mean that nothing overflowed.
  auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  EXPECT_TRUE(more == nullptr || !more->isVisible()) << "the overflow arrow shows";
}

// One call of the window's notice callback, with its texts as UTF-8.
struct Notice {
  Form1Window::NoticeChannel channel;
  std::string title;
  std::string text;
};

// The first timer round brings two new messages; the second gets the same ids and must stay
// silent. The channel depends on whether the window is hidden in the tray.
TEST(Form1DesktopTest, NewMailIsNoticedOnTheDesktopAndCountedInTheTrayTip) {
  struct Row {
    const char* what;
    bool hidden_in_tray;
    Form1Window::NoticeChannel channel;
  };
  const Row rows[] = {
      {"window shown", false, Form1Window::NoticeChannel::kDesktop},
      {"hidden in the tray", true, Form1Window::NoticeChannel::kTrayBalloon},
  };
  for (const Row& row : rows) {
    GatewayDir dir;
    FeedServer feed(FeedResponse(
        {{"id-1", "Subject: one\r\n\r\nfirst\r\n"}, {"id-2", "Subject: two\r\n\r\nsecond\r\n"}}));
    dir.WriteList("URLLIST.DAT", {feed.Url()});
    // Declared before the window, so that it outlives the callback that refers to it.
    std::vector<Notice> notices;
    OpenWindow open(
        dir, true,
        [&](Form1Window::NoticeChannel channel, const QString& title, const QString& text) {
          notices.push_back({channel, title.toStdString(), text.toStdString()});
        });
    auto* tray = open.window().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
    EXPECT_EQ(tray->toolTip().toStdString(), "Haldwick/2.0\n0 Messages") << row.what;
    if (row.hidden_in_tray) open.window().HideToTray();

    open.form().TimerTimer();
    ASSERT_TRUE(WaitFor([&] { return open.MemoCount(" 2 Messages.") == 1; })) << row.what;
    // No wait comes between the log line and this check, so the notice must have been given by
    // then.
    ASSERT_EQ(notices.size(), 1u) << row.what;
    EXPECT_EQ(notices[0].channel, row.channel) << row.what;
    EXPECT_EQ(notices[0].title, "Haldwick/2.0") << row.what;
    EXPECT_EQ(notices[0].text, "新着メールが 2 通あります") << row.what;
    EXPECT_EQ(tray->toolTip().toStdString(), "Haldwick/2.0\n2 Messages") << row.what;

    // Nothing new: no notice.
    ASSERT_TRUE(WaitFor([&] { return open.form().checkThread == nullptr; })) << row.what;
    // The feed sends the same two messages again, and both ids are already stored, so this round
    // counts 0.
    open.form().TimerTimer();
    ASSERT_TRUE(WaitFor([&] { return open.MemoCount(" 0 Messages.") == 1; })) << row.what;
    EXPECT_EQ(notices.size(), 1u) << row.what;
  }
}

}  // namespace
}  // namespace haldwick::testing
