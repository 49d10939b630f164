/*
 * Drives the main window by menu actions, shortcut keys and tray clicks, and reads the result from
 * menus, panels, log pane, tray icon and notices. A test makes a GatewayDir, writes the lists or
 * settings it needs, and then opens the window on it. Where mail is needed, a FeedServer answers
 * the fetch and can hold the reply back, which keeps the fetch running while the checks are made.
 * Fetches and sessions run beside the test, so their effects are awaited with WaitFor, and Spin
 * lets events run before a state is checked.
 */
#include "app/qt/form1_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/qt/form2_dialog.h"
#include "feed_server_support.h"
#include "support/daemon_pop3_client.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

using namespace std::chrono_literals;

// Gives UTF-8, the encoding the Japanese literals are compared in.
std::string Text(const QString& text) { return text.toStdString(); }

// Lists a menu's items in order with "-" for a separator, so that one comparison covers captions,
// order and grouping. The "&" that marks a mnemonic stays in the text.
std::vector<std::string> Captions(const QMenu* menu) {
  std::vector<std::string> captions;
  for (const QAction* item : menu->actions()) {
    captions.push_back(item->isSeparator() ? "-" : Text(item->text()));
  }
  return captions;
}

// Finds a menu by its object name, not its caption; the result is null when the window has no such
// menu.
QMenu* Menu(OpenWindow& open, const char* name) {
  return open.window().findChild<QMenu*>(QString::fromLatin1(name));
}

// Gives the window the keyboard, so that its shortcut keys work.
bool Activate(Form1Window& window) {
  window.activateWindow();
  // False when the window has not become active within Qt's time limit. Tests assert on it, since
  // a shortcut sent to an inactive window would do nothing and look like a fault of the menu.
  return QTest::qWaitForWindowActive(&window);
}

TEST(Form1WindowTest, MenusHoldEveryItemWithCaptionAndShortcut) {
  GatewayDir dir;
  OpenWindow open(dir);
  EXPECT_EQ(Text(open.window().windowTitle()), "Haldwick/2.0");

  std::vector<std::string> bar;
  for (const QAction* menu : open.window().menuBar()->actions()) bar.push_back(Text(menu->text()));
  EXPECT_EQ(bar, (std::vector<std::string>{"ファイル(&F)", "メール受信(&M)", "受信中止(&P)",
                                           "POP&3サーバー", "表示(&V)", "その他(&O)"}));

  struct Row {
    const char* menu;
    std::vector<std::string> captions;
  };
  const Row menus[] = {
      {"FileMenu", {"ログをクリア(&C)", "-", "終了(&X)"}},
      {"ReceiveMenu", {"全て受信(&A)", "-"}},
      {"KP1", {"受信を中断する"}},
      {"KPOP31", {"起動(&S)", "停止(&P)"}},
      {"Show1", {"タスクトレイに格納(&T)"}},
      {"O1", {"設定(&P)", "-", "情報(&I)"}},
      {"PopupMenu1", {"タスクトレイから出す(&T)", "設定(&P)", "-", "終了(&X)"}},
      {"PopupMenu2", {"コピー(&C)", "全てコピー(&A)", "-", "クリア(&L)"}},
  };
  for (const Row& row : menus) {
    QMenu* menu = Menu(open, row.menu);
    ASSERT_NE(menu, nullptr) << row.menu;
    EXPECT_EQ(Captions(menu), row.captions) << row.menu;
  }

  struct Key {
    const char* item;
    const char* shortcut;  // as Qt writes it portably
  };
  // An empty shortcut means that the item must have none, so a key added to it by accident fails
  // here too.
  const Key keys[] = {
      {"Clear1", "F4"},
      {"ExitMenu", "F1"},
      {"KA1", "F10"},
      {"Stop", "Esc"},
      {"StartPOP3S1", "F6"},
      {"StopPOP3S1", "Ctrl+F6"},
      {"KT1", "Ctrl+T"},
      {"Preferences1", "F8"},
      {"Info1", ""},
      {"K1", ""},
      {"K2", ""},
      {"Exit1", ""},
      {"KC1", ""},
      {"K3", ""},
      {"KL1", ""},
  };
  for (const Key& key : keys) {
    QAction* item = open.Action(key.item);
    ASSERT_NE(item, nullptr) << key.item;
    // PortableText gives "Ctrl+F6" whatever the platform or language, where the native form may
    // differ.
    EXPECT_EQ(Text(item->shortcut().toString(QKeySequence::PortableText)), key.shortcut)
        << key.item;
  }
}

// Checks the URL part of the menu twice, at start and after the dialog has changed the list, and
// then that an item's caption still works as the URL to fetch.
TEST(Form1WindowTest, ReceiveMenuListsTwelveURLsAndIsRebuiltAfterOK) {
  GatewayDir dir;
  std::vector<std::string> urls;
  for (int i = 1; i <= 12; ++i) urls.push_back("http://127.0.0.1:9/cgi/" + std::to_string(i));
  urls[10] = "http://127.0.0.1:9/m.cgi?a=1&b=2";  // "&" stays as it is
  dir.WriteList("URLLIST.DAT", urls);
  OpenWindow open(dir);
  QMenu* receive = Menu(open, "ReceiveMenu");

  // Two fixed items lead the menu, so URL k stands at index k + 2 and 12 URLs make 14 items. The
  // size is asserted first because the loop indexes by it.
  auto expect_items = [&](const std::vector<std::string>& want, const char* when) {
    const QList<QAction*> items = receive->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(want.size() + 2)) << when;
    EXPECT_EQ(Text(items[0]->text()), "全て受信(&A)") << when;
    EXPECT_TRUE(items[1]->isSeparator()) << when;
    for (std::size_t k = 0; k < want.size(); ++k) {
      QAction* item = items[static_cast<qsizetype>(k + 2)];
      EXPECT_EQ(Text(item->text()), want[k]) << when << ", URL " << k;
      // The first nine URLs have the keys Ctrl+1 to Ctrl+9: k = 8 gives "Ctrl+9", and k = 9, the
      // tenth URL, gives none.
      std::string key = k < 9 ? "Ctrl+" + std::to_string(k + 1) : "";
      EXPECT_EQ(Text(item->shortcut().toString(QKeySequence::PortableText)), key)
          << when << ", URL " << k;
    }
  };
  expect_items(urls, "at start");

  // The Preferences dialog: the first and the fifth URL go, one comes.
  TForm2 dialog(open.form(), &open.window());
  auto* list = dialog.findChild<QListWidget*>(QStringLiteral("URLListBox"));
  auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("DeleteButton"));
  // The fifth URL goes before the first. In the other order it would have moved up to row 3, and
  // row 4 would be the sixth.
  list->setCurrentRow(4);
  remove->click();
  list->setCurrentRow(0);
  remove->click();
  dialog.findChild<QLineEdit*>(QStringLiteral("URLEdit"))->setText("http://127.0.0.1:9/new");
  dialog.findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
  dialog.OKButtonClick();
  // The same edit on the plain list: without the first URL the fifth is at index 3. Eleven URLs
  // remain after the new one is added. The one with "&" moves from index 10 to 8 and so gains
  // Ctrl+9, which shows that keys follow the position and not the URL.
  std::vector<std::string> after(urls.begin() + 1, urls.end());
  after.erase(after.begin() + 3);
  after.push_back("http://127.0.0.1:9/new");
  expect_items(after, "after OK");

  // The fetch takes the whole caption, "&" included.
  for (QAction* item : receive->actions()) {
    if (item->text() == QStringLiteral("http://127.0.0.1:9/m.cgi?a=1&b=2")) item->trigger();
  }
  EXPECT_TRUE(WaitFor([&] { return open.form().fetchThread == nullptr; }));
  // A null fetchThread could also mean that no fetch had begun; the log line shows that one did,
  // and with which URL.
  EXPECT_EQ(open.MemoCount(" Receiving data from http://127.0.0.1:9/m.cgi?a=1&b=2 ..."), 1);
}

// Follows one window through idle, a held fetch, its end with new mail, a fetch without new mail,
// and a POP3 session. Each phase starts from the state the one before it left, so the order of the
// blocks matters.
TEST(Form1WindowTest, FetchStoreAndSessionDriveMenusPanelsAndTray) {
  GatewayDir dir;
  FeedServer feed(FeedResponse(
      {{"id-1", "Subject: one\r\n\r\nfirst\r\n"}, {"id-2", "Subject: two\r\n\r\nsecond\r\n"}}));
  dir.WriteList("URLLIST.DAT", {feed.Url()});
  OpenWindow open(dir);
  Form1Window& window = open.window();
  TForm1& form = open.form();
  ASSERT_TRUE(Activate(window));
  QAction* receive = Menu(open, "ReceiveMenu")->menuAction();
  // This pointer is used until the second fetch, so it relies on the menu not being rebuilt in
  // between, as OK in the Preferences dialog would do.
  QAction* url = Menu(open, "ReceiveMenu")->actions().at(2);
  QAction* stop = open.Action("Stop");
  EXPECT_EQ(Text(open.Panel(1)->text()), "0 Messages ");
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNormal));

  // Held before the key is sent, or the fetch could end before the checks of the running state.
  feed.Hold();
  QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
  // Checked with no wait: the key must have started the thread by the time keyClick returns. The
  // request itself arrives later and is waited for.
  ASSERT_NE(form.fetchThread, nullptr) << "Ctrl+1 starts the first URL";
  ASSERT_TRUE(WaitFor([&] { return feed.requests() >= 1; }));
  EXPECT_FALSE(receive->isEnabled());
  EXPECT_FALSE(url->isEnabled());
  EXPECT_FALSE(open.Action("KA1")->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(Text(open.Panel(0)->text()), "Receiving..");
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayReceiving));
  EXPECT_EQ(Picture(window.windowIcon()), StatePicture(TrayReceiving));

  // While the menu is off, its keys do nothing.
  THTTPThread* running = form.fetchThread;
  QTest::keyClick(&window, Qt::Key_F10);
  QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
  // Gives a fetch that was wrongly started time to show itself before the three checks below.
  Spin(50ms);
  EXPECT_EQ(form.checkThread, nullptr) << "F10 during a fetch";
  // The pointer is compared, not just tested for null, since a second fetch in place of the first
  // would also leave it set.
  EXPECT_EQ(form.fetchThread, running) << "Ctrl+1 during a fetch";
  EXPECT_EQ(feed.requests(), 1);

  feed.Release();
  ASSERT_TRUE(WaitFor([&] { return form.fetchThread == nullptr; }));
  EXPECT_TRUE(receive->isEnabled());
  EXPECT_TRUE(url->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(Text(open.Panel(0)->text()), "");
  EXPECT_EQ(Text(open.Panel(1)->text()), "2 Messages ");
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNewMail));
  EXPECT_EQ(open.MemoCount(" 2 Messages."), 1);

  // Nothing new the second time: the icon keeps the new-mail state.
  url->trigger();
  // The feed is no longer held and sends the same two ids, so the fetch ends by itself and stores
  // nothing.
  ASSERT_TRUE(WaitFor([&] { return form.fetchThread == nullptr; }));
  EXPECT_EQ(open.MemoCount(" 0 Messages."), 1);
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNewMail));

  // A POP3 session: the icon turns normal, and neither closing nor the
  // Preferences dialog is allowed while it runs.
  std::promise<void> leave;
  // The client blocks on its reads, so it runs on a thread of its own while this one keeps the
  // window's events going. After the greeting it holds the session open until leave is set. The
  // limit of 10 s matters when an assertion fails first: the future's destructor waits for the
  // client, which would otherwise wait for a signal that no longer comes.
  auto client = std::async(std::launch::async, [&, port = dir.port()] {
    Pop3TestClient pop3(port);
    std::string greeting = pop3.ReadLine();
    leave.get_future().wait_for(10s);
    std::string bye = pop3.Command("QUIT");
    return greeting + bye;
  });
  ASSERT_TRUE(WaitFor([&] { return form.sessionActive.load(); }));
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNormal));
  EXPECT_FALSE(open.Close());
  EXPECT_TRUE(window.isVisible());
  window.Preferences1Click();
  // The notices are kept in the order they came: the first is from the refused close, the second
  // from the refused dialog.
  EXPECT_EQ(open.notices(), (std::vector<std::string>{
                                "メール処理中です。",
                                "POP3セッション中です。セッション中は設定を変更できません。"}));
  // Preferences1Click has returned, and no dialog may be left open behind the notice.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  leave.set_value();
  ASSERT_TRUE(WaitFor([&] { return !form.sessionActive; }));
  std::string replies = client.get();
  EXPECT_EQ(replies.substr(0, 3), "+OK");
  // The greeting's line end followed by "+OK" is the start of the reply to QUIT, so the session
  // was served to its end in spite of the refused close.
  EXPECT_NE(replies.find("\r\n+OK"), std::string::npos) << replies;
  EXPECT_TRUE(open.CloseAndFinish());
}

// Esc must end both the running fetch and the round that would go on to the next URL. Two URLs are
// listed so that a round which merely skipped the first one would be noticed.
TEST(Form1WindowTest, StopEndsTheFetchAndTheReceiveAll) {
  GatewayDir dir;
  FeedServer feed(FeedResponse({{"id-1", "Subject: one\r\n\r\nfirst\r\n"}}));
  dir.WriteList("URLLIST.DAT", {feed.Url("/a"), feed.Url("/b")});
  OpenWindow open(dir);
  Form1Window& window = open.window();
  TForm1& form = open.form();
  ASSERT_TRUE(Activate(window));

  feed.Hold();
  QTest::keyClick(&window, Qt::Key_F10);
  ASSERT_NE(form.checkThread, nullptr) << "F10 starts a receive-all";
  ASSERT_TRUE(WaitFor([&] { return feed.requests() >= 1; }));
  // The request can reach the feed before the Stop item is on, and the shortcut of a disabled item
  // does nothing, so the test waits for both.
  ASSERT_TRUE(WaitFor([&] { return open.Action("Stop")->isEnabled(); }));
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return form.fetchThread == nullptr && form.checkThread == nullptr; }));
  // The stopped fetch ends as a failed receive and leaves this one line in the log.
  EXPECT_EQ(open.MemoCount(" HTTP : Recv Error."), 1);
  EXPECT_EQ(open.MemoCount(" Receiving data from "), 1) << "the second URL is never fetched";
  EXPECT_EQ(open.TrayPicture(), StatePicture(TrayNormal));
  EXPECT_EQ(Text(open.Panel(1)->text()), "0 Messages ");
  EXPECT_TRUE(open.Action("KA1")->isEnabled());
  feed.Release();

  // Esc with nothing running: its item is off and nothing happens.
  QTest::keyClick(&window, Qt::Key_Escape);
  Spin(30ms);
  // One error line for the whole test: the second Esc has added none.
  EXPECT_EQ(open.MemoCount("Error: "), 1);
}

TEST(Form1WindowTest, HidesToTheTrayAndComesBack) {
  GatewayDir dir;
  OpenWindow open(dir, /*tray_available=*/true);
  Form1Window& window = open.window();
  auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  ASSERT_TRUE(window.isVisible());
  EXPECT_FALSE(tray->isVisible());

  struct Step {
    const char* what;
    std::function<void()> act;
    bool window_shown;
  };
  // The steps run in sequence on one window, each from the state the last one left. A left click
  // switches between shown and hidden, so it appears once from either state; a right click must
  // leave the window hidden.
  const Step steps[] = {
      {"KT1", [&] { open.Action("KT1")->trigger(); }, false},
      {"right click", [&] { window.TrayMessage(QSystemTrayIcon::Context); }, false},
      {"left click on the hidden window", [&] { window.TrayMessage(QSystemTrayIcon::Trigger); },
       true},
      {"left click on the shown window", [&] { window.TrayMessage(QSystemTrayIcon::Trigger); },
       false},
      {"K1", [&] { open.Action("K1")->trigger(); }, true},
      {"minimise", [&] { window.showMinimized(); }, false},
      {"left click after minimising", [&] { window.TrayMessage(QSystemTrayIcon::Trigger); }, true},
  };
  for (const Step& step : steps) {
    step.act();
    // Lets pending window events run, such as the state change after minimising, before the result
    // is read.
    Spin(20ms);
    // Qt counts a minimised window as visible, so both conditions are needed to tell that the user
    // can see it.
    EXPECT_EQ(window.isVisible() && !window.isMinimized(), step.window_shown) << step.what;
    // The tray icon is there just while the window is not, so the user keeps one way back and does
    // not see two.
    EXPECT_EQ(tray->isVisible(), !step.window_shown) << step.what;
  }
  EXPECT_EQ(Text(tray->toolTip()), "Haldwick/2.0\n0 Messages");  // the title, then the count
}

// With no tray to go to, a hidden window could not be brought back, so both ways must leave it
// minimised but still visible to Qt.
TEST(Form1WindowTest, WithoutATrayMinimisingOnlyMinimises) {
  GatewayDir dir;
  OpenWindow open(dir, /*tray_available=*/false);
  Form1Window& window = open.window();
  auto* tray = window.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  for (const char* how : {"KT1", "minimise"}) {
    // Returns to the normal state first, so that the second way does not start from a window
    // already minimised by the first.
    window.RestoreFromTray();
    Spin(20ms);
    if (std::string(how) == "KT1") {
      open.Action("KT1")->trigger();
    } else {
      window.showMinimized();
    }
    Spin(20ms);
    EXPECT_TRUE(window.isVisible()) << how;
    EXPECT_TRUE(window.isMinimized()) << how;
    EXPECT_FALSE(tray->isVisible()) << how;
  }
}

TEST(Form1WindowTest, TaskTrayStartsHiddenInTheTrayWhenThereIsOne) {
  for (bool tray_available : {true, false}) {
    GatewayDir dir;
    // Written before the window is opened, because the setting decides how it starts.
    dir.AddSettings({"TaskTray=1"});
    OpenWindow open(dir, tray_available);
    auto* tray = open.window().findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
    // Without a tray the setting must not hide the window, as there would be no icon to reopen it.
    EXPECT_EQ(open.window().isVisible(), !tray_available) << "tray " << tray_available;
    EXPECT_EQ(tray->isVisible(), tray_available) << "tray " << tray_available;
  }
}

TEST(Form1WindowTest, LogPaneShowsLinesAndItsMenuCopiesAndClears) {
  GatewayDir dir;
  OpenWindow open(dir);
  auto* memo = open.window().findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(51, 54, 68));
  EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(204, 219, 240));
  EXPECT_EQ(memo->font().pixelSize(), 13);
  // The selection keeps its colour when another window has the focus.
  EXPECT_EQ(memo->palette().color(QPalette::Inactive, QPalette::Highlight),
            memo->palette().color(QPalette::Active, QPalette::Highlight));

  // Removes what the start has logged, so that the pane's whole text can be compared.
  open.form().ClearMemo();
  open.form().AppendToMemo("first line");
  // A CR LF inside one entry splits it, so two calls give three lines.
  open.form().AppendToMemo("second\r\nthird");
  EXPECT_EQ(Text(memo->toPlainText()), "first line\nsecond\nthird");

  open.Action("K3")->trigger();
  EXPECT_EQ(Text(QApplication::clipboard()->text()), "first line\nsecond\nthird");
  // A selection across lines has U+2029 between them in Qt, where the clipboard text has a line
  // feed.
  EXPECT_EQ(Text(memo->textCursor().selectedText()), "first line\u2029second\u2029third");

  QTextCursor cursor = memo->textCursor();
  // Positions 6 to 10 of "first line" are "line": five letters and a blank come before them.
  cursor.setPosition(6);
  cursor.setPosition(10, QTextCursor::KeepAnchor);
  memo->setTextCursor(cursor);
  open.Action("KC1")->trigger();
  EXPECT_EQ(Text(QApplication::clipboard()->text()), "line");

  open.Action("KL1")->trigger();
  EXPECT_EQ(Text(memo->toPlainText()), "");
  // The form keeps its own list of lines beside the pane's document, and clearing must empty both.
  EXPECT_TRUE(open.form().Memo().empty());
  open.form().AppendToMemo("again");
  open.Action("Clear1")->trigger();
  EXPECT_EQ(Text(memo->toPlainText()), "");
}

TEST(Form1WindowTest, LogPaneKeepsItsLastTenThousandLines) {
  GatewayDir dir;
  OpenWindow open(dir);
  auto* memo = open.window().findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
  ASSERT_NE(memo, nullptr);
  open.form().ClearMemo();
  std::string page;
  for (int i = 0; i < 10003; ++i) page += "row " + std::to_string(i) + "\r\n";
  open.form().AppendToMemo(page);
  open.form().AppendToMemo("last");
  EXPECT_EQ(memo->blockCount(), 10000);
  EXPECT_EQ(Text(memo->document()->firstBlock().text()), "row 4");
  EXPECT_EQ(Text(memo->document()->lastBlock().text()), "last");
  // The form's list is cut at the same place as the pane, so the two stay in step.
  ASSERT_EQ(open.form().Memo().size(), 10000u);
  EXPECT_EQ(open.form().Memo().front(), "row 4");
}

TEST(Form1WindowTest, StatusBarPanelsAre80And120AndTheRest) {
  GatewayDir dir;
  OpenWindow open(dir);
  EXPECT_EQ(open.Panel(0)->width(), 80);
  EXPECT_EQ(open.Panel(1)->width(), 120);
  QLabel* last = open.Panel(2);
  // The size hint is the width the label needs for its text, so a narrower panel would cut it.
  EXPECT_GE(last->width(), last->sizeHint().width()) << "\"POP3 Server : Running...\" is cut";
  const int before = last->width();
  open.window().resize(open.window().width() + 100, open.window().height());
  Spin(20ms);
  // The first two panels have fixed widths, so the whole 100 pixels go to the last one.
  EXPECT_EQ(last->width(), before + 100);
}

TEST(Form1WindowTest, ThePOP3ServerMenuStopsAndStartsTheServer) {
  GatewayDir dir;
  OpenWindow open(dir);
  Form1Window& window = open.window();
  ASSERT_TRUE(Activate(window));
  QAction* start = open.Action("StartPOP3S1");
  QAction* stop = open.Action("StopPOP3S1");
  QLabel* panel = open.Panel(2);

  struct Step {
    const char* what;
    QKeyCombination key;
    const char* panel;
    bool start_enabled;
    bool stop_enabled;
  };
  // The first row has no key and checks the state after opening. Both keys are sent twice, and the
  // second press must change nothing, because its menu item is then off.
  const Step steps[] = {
      {"running", {}, "POP3 Server : Running...", false, true},
      {"Ctrl+F6", QKeyCombination(Qt::ControlModifier, Qt::Key_F6), "POP3 Server : Waiting", true,
       false},
      {"Ctrl+F6 again", QKeyCombination(Qt::ControlModifier, Qt::Key_F6), "POP3 Server : Waiting",
       true, false},
      {"F6", QKeyCombination(Qt::Key_F6), "POP3 Server : Running...", false, true},
      {"F6 again", QKeyCombination(Qt::Key_F6), "POP3 Server : Running...", false, true},
  };
  for (const Step& step : steps) {
    if (step.key != QKeyCombination()) {
      QTest::keyClick(&window, step.key.key(), step.key.keyboardModifiers());
    }
    // For a repeated key the text is right from the start and this wait ends at once. The short
    // spin and the second look at the panel catch a change that comes late.
    EXPECT_TRUE(WaitFor([&] { return panel->text() == QString::fromUtf8(step.panel); }))
        << step.what;
    Spin(20ms);
    EXPECT_EQ(Text(panel->text()), step.panel) << step.what;
    EXPECT_EQ(start->isEnabled(), step.start_enabled) << step.what;
    EXPECT_EQ(stop->isEnabled(), step.stop_enabled) << step.what;
  }
  // One start comes from opening the window and one from the first F6. A third start or a second
  // stop would mean that a repeated key had got through.
  EXPECT_TRUE(WaitFor([&] { return open.MemoCount(" POP3 Server Started ") == 2; }));
  EXPECT_EQ(open.MemoCount(" POP3 Server Stopped"), 1);
}

// Takes the two exit items and the key F1 through the same query: refused with a notice while mail
// is being stored, granted once that is over.
TEST(Form1WindowTest, EveryExitItemAsksTheCloseQuery) {
  for (const char* exit : {"ExitMenu", "Exit1", "F1"}) {
    GatewayDir dir;
    OpenWindow open(dir);
    Form1Window& window = open.window();
    bool closed = false;
    QObject::connect(&window, &Form1Window::Closed, [&] { closed = true; });
    // "F1" goes through the keyboard, so it also needs the window active; the other two trigger
    // their action directly. A failed assertion here leaves just the lambda, and the checks after
    // the call still run.
    auto ask = [&] {
      if (std::string(exit) == "F1") {
        ASSERT_TRUE(Activate(window));
        QTest::keyClick(&window, Qt::Key_F1);
      } else {
        open.Action(exit)->trigger();
      }
    };
    // Set by hand in place of a real store, which keeps the busy state for exactly as long as the
    // test wants it.
    open.form().storeActive = true;
    ask();
    EXPECT_FALSE(closed) << exit;
    EXPECT_EQ(open.notices(), std::vector<std::string>{"メール処理中です。"}) << exit;
    open.form().storeActive = false;
    ask();
    // Closed is checked right after the call, with no wait, so the signal must come while the
    // request is handled. FinishClose then has to report that the rest of the closing succeeded.
    EXPECT_TRUE(closed) << exit;
    EXPECT_FALSE(window.isVisible()) << exit;
    EXPECT_TRUE(window.FinishClose()) << exit;
  }
}

}  // namespace
}  // namespace haldwick::testing
