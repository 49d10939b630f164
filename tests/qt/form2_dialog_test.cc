/*
 * Drives the settings dialog TForm2 inside the test process, on top of a real main window, and
 * checks what it shows, what it stores and what it sets off. A test first writes settings and list
 * files into a GatewayDir, then opens the window on that directory, then builds the dialog over
 * the window's form. The helpers find controls by object name, and the tests edit them, press OK
 * or Cancel and read the result from the form's live settings. Timers, server restarts and log
 * lines need the event loop, so those tests wait with Spin or WaitFor before they look.
 */
#include "app/qt/form2_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/timer.h"
#include "support/daemon_pop3_client.h"
#include "support/daemon_server_harness.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

using namespace std::chrono_literals;

// QString::toStdString gives UTF-8, so the Japanese tab titles compare equal to the literals in
// this source.
std::string Text(const QString& text) { return text.toStdString(); }

// The search goes through all descendants, so a control inside a tab page is found from the dialog
// itself. T has to fit the control's class: a name that exists on another kind of widget counts as
// not found.
template <typename T>
T* Control(QWidget& dialog, const char* name) {
  T* control = dialog.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

QLineEdit* Edit(QWidget& dialog, const char* name) { return Control<QLineEdit>(dialog, name); }

// Rows are returned in list order, so comparing the result checks the order and any duplicates
// too.
std::vector<std::string> Items(QListWidget* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(Text(list->item(i)->text()));
  return items;
}

// Clicks like the user, so that the dialog's own signal path runs.
void Click(QWidget* control) {
  // The point lies 5 pixels in from the left edge at half height. A check box or radio button
  // stretched across its page reacts at its indicator and label, and a click in the middle of the
  // widget could land in the empty space beside them.
  QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, QPoint(5, control->height() / 2));
}

// The QTimer that counts the receive timer, when one runs at `interval_ms`.
QTimer* ReceiveCountdown(int interval_ms) {
  // The backend is reached through its own interface, so this casts across to QObject. A backend
  // that is no Qt object gives null, which callers see as "no countdown".
  auto* backend = dynamic_cast<QObject*>(&CurrentTimerBackend());
  if (backend == nullptr) return nullptr;
  for (QTimer* timer : backend->findChildren<QTimer*>()) {
    // Timers carry no name here, so the interval identifies the one wanted: 5 minutes is 300000
    // ms. The isActive test passes over a stopped timer that has not been deleted yet.
    if (timer->isActive() && timer->interval() == interval_ms) return timer;
  }
  return nullptr;
}

TEST(Form2DialogTest, IsFilledFromTheSettings) {
  GatewayDir dir;
  dir.AddSettings({"TaskTray=1", "localhostonly=0", "Code=abc123", "[Proxy]", "UseProxy=1",
                   "Proxy=proxy.example", "proxyport=8080", "[Timer]", "UseTimer=1",
                   "interval=15"});
  dir.WriteList("URLLIST.DAT", {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  // The empty second line is deliberate: it has to come back as a row of its own instead of being
  // dropped on loading.
  dir.WriteList("HOSTLIST.DAT", {"mail.example", ""});
  OpenWindow open(dir);
  TForm2 dialog(open.form(), &open.window());

  EXPECT_EQ(Text(dialog.windowTitle()), "Preferences");
  EXPECT_EQ(Control<QTabWidget>(dialog, "PageControl1")->currentIndex(), 0);
  EXPECT_EQ(Text(Edit(dialog, "UserEdit")->text()), "alice");
  EXPECT_EQ(Text(Edit(dialog, "PasswordEdit")->text()), "secret");
  EXPECT_EQ(Text(Edit(dialog, "PortEdit")->text()), std::to_string(dir.port()));
  EXPECT_EQ(Text(Edit(dialog, "ProxyEdit")->text()), "proxy.example");
  EXPECT_EQ(Text(Edit(dialog, "ProxyPortEdit")->text()), "8080");
  EXPECT_EQ(Text(Edit(dialog, "TimerEdit")->text()), "15");
  EXPECT_EQ(Text(Edit(dialog, "CodeEdit")->text()), "abc123");
  EXPECT_TRUE(Control<QCheckBox>(dialog, "ProxyCheckBox")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, "TimerCheckBox")->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(dialog, "TaskTrayCheckBox")->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(dialog, "SecurityRadio2")->isChecked());
  EXPECT_EQ(Items(Control<QListWidget>(dialog, "URLListBox")),
            (std::vector<std::string>{"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}));
  EXPECT_EQ(Items(Control<QListWidget>(dialog, "HostListBox")),
            (std::vector<std::string>{"mail.example", ""}));
  // The secrets show a star for every character.
  EXPECT_EQ(Text(Edit(dialog, "PasswordEdit")->displayText()), "******");
  EXPECT_EQ(Text(Edit(dialog, "CodeEdit")->displayText()), "******");

  std::vector<std::string> tabs;
  auto* pages = Control<QTabWidget>(dialog, "PageControl1");
  for (int i = 0; i < pages->count(); ++i) tabs.push_back(Text(pages->tabText(i)));
  // The order matters beyond the titles: ControlsAreEnabledByTheirChoices opens the pages by
  // position, with 2 for the proxy, 3 for the receive timer and 6 for security.
  EXPECT_EQ(tabs, (std::vector<std::string>{"CGI", "POP3サーバー", "プロキシ", "受信チェック",
                                            "認証コード", "起動", "セキュリティ", "暗号化"}));
}

// What the test button's answer says, once it has come (the box is closed).
std::string RoadTestAnswer(QPushButton* test) {
  std::string answer;
  // Polling starts before the click because the answer arrives in a modal box. The timer fires in
  // whichever event loop is running, be it one inside the click or the qWait loop below.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Any other modal window is left alone, and the next tick looks again.
    if (box == nullptr || box->objectName() != "RoadTestBox") return;
    answer = Text(box->text());
    box->accept();
  });
  poll.start();
  Click(test);
  // Waits at most 1500 times 20 ms, about 30 seconds. On a timeout the answer stays empty, and the
  // caller's searches for text in it fail.
  for (int i = 0; i < 1500 && answer.empty(); ++i) QTest::qWait(20);
  return answer;
}

TEST(Form2DialogTest, TheTestButtonTestsTheChosenOrTypedURL) {
  GatewayDir dir;
  dir.WriteList("URLLIST.DAT", {"http://127.0.0.1:1/listed"});
  OpenWindow open(dir);
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  auto* test = Control<QPushButton>(dialog, "TestButton");
  auto* list = Control<QListWidget>(dialog, "URLListBox");
  struct Row {
    int chosen;
    const char* typed;
    const char* url;
  };
  // Row -1 clears the selection, so the typed URL is tested. With row 0 selected the listed URL
  // wins, although the field still holds the typed one.
  const Row rows[] = {
      {-1, "http://127.0.0.1:1/typed", "http://127.0.0.1:1/typed"},
      {0, "http://127.0.0.1:1/typed", "http://127.0.0.1:1/listed"},
  };
  for (const Row& row : rows) {
    list->setCurrentRow(row.chosen);
    Edit(dialog, "URLEdit")->setText(QString::fromUtf8(row.typed));
    const std::string answer = RoadTestAnswer(test);
    // The line break after the URL pins its end, so a longer URL that merely starts the same way
    // would not match.
    EXPECT_NE(answer.find(std::string("URL: ") + row.url + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("127.0.0.1:1 did not answer"), std::string::npos) << answer;
    EXPECT_NE(answer.find("FAILED: no address answered"), std::string::npos) << answer;
    // The next row clicks this same button, so it has to be usable again once the box has closed.
    EXPECT_TRUE(test->isEnabled());
  }
}

TEST(Form2DialogTest, ThePop3TabShowsAndStoresTheImapPorts) {
  GatewayDir dir;
  // IMAPPort is left out on purpose: the dialog then has to show 0 for it.
  dir.AddSettings({"IMAPSPort=1993"});
  OpenWindow open(dir);
  // A reference to the form's own settings, not a copy, so later reads see what OK has just
  // stored.
  const Settings& s = open.form().settings;
  NoticeRecorder notices;
  {
    TForm2 dialog(open.form(), &open.window());
    dialog.show();
    EXPECT_EQ(Text(Edit(dialog, "IMAPPortEdit")->text()), "0");
    EXPECT_EQ(Text(Edit(dialog, "IMAPSPortEdit")->text()), "1993");
    EXPECT_TRUE(Edit(dialog, "IMAPPortEdit")->isEnabled());
    // 99999 lies above 65535, so OK reports it and leaves 1993 in place. The second dialog below
    // stores 0, which this field accepts.
    Edit(dialog, "IMAPSPortEdit")->setText("99999");
    dialog.OKButtonClick();
    EXPECT_EQ(notices.notices,
              std::vector<std::string>{"'99999' は 0 から 65535 までのポート番号ではありません"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(s.IMAPSPort, 1993);
    dialog.CancelButtonClick();
  }
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  Edit(dialog, "IMAPSPortEdit")->setText("0");
  dialog.OKButtonClick();
  // The recorder outlives both dialogs. Its one notice is the refusal of 99999, so a count still
  // at 1 means the second OK reported nothing.
  EXPECT_EQ(notices.notices.size(), 1u);
  EXPECT_EQ(s.IMAPPort, 0);
  EXPECT_EQ(s.IMAPSPort, 0);
}

TEST(Form2DialogTest, TheTlsTabShowsAndStoresTheTlsSettings) {
  GatewayDir dir;
  dir.AddSettings({"UseTLS=0", "TLSPort=1995", "RequireTLS=1", "TLSCert=/etc/c.pem",
                   "TLSKey=/etc/k.pem"});
  OpenWindow open(dir);
  // The fingerprint comes from the form and not from the settings. It has to be set before the
  // dialog is built, because the field is read straight after construction.
  open.form().pop3CertificateFingerprint = "AB:CD:EF";
  const Settings& s = open.form().settings;
  {
    TForm2 dialog(open.form(), &open.window());
    EXPECT_FALSE(Control<QCheckBox>(dialog, "TLSCheckBox")->isChecked());
    EXPECT_EQ(Text(Edit(dialog, "TLSPortEdit")->text()), "1995");
    EXPECT_TRUE(Control<QCheckBox>(dialog, "RequireTLSCheckBox")->isChecked());
    EXPECT_EQ(Text(Edit(dialog, "TLSCertEdit")->text()), "/etc/c.pem");
    EXPECT_EQ(Text(Edit(dialog, "TLSKeyEdit")->text()), "/etc/k.pem");
    EXPECT_EQ(Text(Edit(dialog, "FingerprintEdit")->text()), "AB:CD:EF");
    EXPECT_TRUE(Edit(dialog, "FingerprintEdit")->isReadOnly());
  }
  // A TLS port that is no port keeps the dialog open and the old values.
  for (const char* text : {"70000", "-1", "x"}) {
    NoticeRecorder notices;
    TForm2 dialog(open.form(), &open.window());
    dialog.show();
    Control<QCheckBox>(dialog, "TLSCheckBox")->setChecked(true);
    Edit(dialog, "TLSPortEdit")->setText(QString::fromUtf8(text));
    dialog.OKButtonClick();
    EXPECT_EQ(notices.notices,
              std::vector<std::string>{std::string("'") + text +
                                       "' は 0 から 65535 までのポート番号ではありません"});
    EXPECT_TRUE(dialog.isVisible()) << text;
    // The box was ticked before OK, so a stored false shows that the port is checked before the
    // tick is taken over.
    EXPECT_FALSE(s.UseTLS) << text;
    EXPECT_EQ(s.TLSPort, 1995) << text;
    dialog.CancelButtonClick();
  }
  NoticeRecorder notices;
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  Control<QCheckBox>(dialog, "TLSCheckBox")->setChecked(true);
  // 0 is a valid entry here, as it is for the IMAP ports. The POP3 port starts at 1 instead, see
  // APOP3PortOutsideTheTCPRangeKeepsTheDialogOpen.
  Edit(dialog, "TLSPortEdit")->setText("0");
  Control<QCheckBox>(dialog, "RequireTLSCheckBox")->setChecked(false);
  Edit(dialog, "TLSCertEdit")->setText("");
  Edit(dialog, "TLSKeyEdit")->setText("");
  dialog.OKButtonClick();
  EXPECT_TRUE(notices.notices.empty());
  EXPECT_TRUE(s.UseTLS);
  EXPECT_EQ(s.TLSPort, 0);
  EXPECT_FALSE(s.RequireTLS);
  EXPECT_EQ(s.TLSCert, "");
  EXPECT_EQ(s.TLSKey, "");
}

TEST(Form2DialogTest, ControlsAreEnabledByTheirChoices) {
  GatewayDir dir;
  OpenWindow open(dir);
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  auto* pages = Control<QTabWidget>(dialog, "PageControl1");
  // Enabled fields are expected to have the ordinary field background, disabled ones the button
  // colour. Both are taken from the application palette, so the test does not depend on a
  // particular theme.
  const QColor window_colour = QApplication::palette().color(QPalette::Active, QPalette::Base);
  const QColor button_colour = QApplication::palette().color(QPalette::Active, QPalette::Button);

  struct Row {
    const char* what;
    int tab;
    const char* click;  // null: the state on opening
    std::vector<const char*> controls;
    bool enabled;
  };
  // The rows share one dialog and their order counts, since a click on a check box flips the state
  // the row before left. The proxy goes from off to ticked to unticked, and another click row put
  // between them would reverse the rest.
  const Row rows[] = {
      {"proxy off at start", 2, nullptr, {"ProxyEdit", "ProxyPortEdit"}, false},
      {"proxy ticked", 2, "ProxyCheckBox", {"ProxyEdit", "ProxyPortEdit"}, true},
      {"proxy unticked", 2, "ProxyCheckBox", {"ProxyEdit", "ProxyPortEdit"}, false},
      {"timer off at start", 3, nullptr, {"TimerEdit"}, false},
      {"timer ticked", 3, "TimerCheckBox", {"TimerEdit"}, true},
      {"hosts off at start",
       6,
       nullptr,
       {"HostListBox", "HostAddButton", "HostDeleteButton"},
       false},
      {"listed hosts chosen",
       6,
       "SecurityRadio2",
       {"HostListBox", "HostAddButton", "HostDeleteButton"},
       true},
      {"localhost chosen",
       6,
       "SecurityRadio1",
       {"HostListBox", "HostAddButton", "HostDeleteButton"},
       false},
  };
  for (const Row& row : rows) {
    // The page has to be the current one before a mouse click can reach a control on it.
    pages->setCurrentIndex(row.tab);
    if (row.click != nullptr) Click(Control<QWidget>(dialog, row.click));
    for (const char* name : row.controls) {
      QWidget* control = Control<QWidget>(dialog, name);
      EXPECT_EQ(control->isEnabled(), row.enabled) << row.what << ": " << name;
      // Push buttons are checked for their enabled state alone; the background rule applies to the
      // fields and the list.
      if (qobject_cast<QPushButton*>(control) != nullptr) continue;
      EXPECT_EQ(control->palette().color(QPalette::Base),
                row.enabled ? window_colour : button_colour)
          << row.what << ": " << name;
    }
  }
  dialog.reject();
}

TEST(Form2DialogTest, OKNormalisesTheNumbers) {
  GatewayDir dir;
  OpenWindow open(dir);
  struct Row {
    const char* timer_text;
    const char* port_text;
    const char* shown_timer;
    int interval;
    int port;
  };
  // Text that does not convert falls back to 10 minutes or port 110 without a notice. An interval
  // of 0 is raised to 1, yet -3 is stored as it is. Hexadecimal converts as well: 0x1F is 1 * 16 +
  // 15 = 31.
  const Row rows[] = {
      {"abc", "110", "10", 10, 110},  {"0", "11o", "1", 1, 110},          {"", "", "10", 10, 110},
      {"-3", "2525", "-3", -3, 2525}, {"0x1F", "0x6E", "31", 31, 110},  // hexadecimal
      {" 5", "  2110", "5", 5, 2110},                                      // leading blanks convert
      {"5 ", "2110 ", "10", 10, 110},                                      // trailing ones do not
  };
  for (const Row& row : rows) {
    TForm2 dialog(open.form(), &open.window());
    Edit(dialog, "TimerEdit")->setText(QString::fromUtf8(row.timer_text));
    Edit(dialog, "PortEdit")->setText(QString::fromUtf8(row.port_text));
    dialog.OKButtonClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << row.timer_text;
    // OK writes the normalised number back into the field. It can still be read here because the
    // accepted dialog is closed but not destroyed.
    EXPECT_EQ(Text(Edit(dialog, "TimerEdit")->text()), row.shown_timer) << row.timer_text;
    EXPECT_EQ(open.form().settings.interval, row.interval) << row.timer_text;
    EXPECT_EQ(open.form().settings.Port, row.port) << row.port_text;
  }
  EXPECT_TRUE(open.notices().empty());
}

TEST(Form2DialogTest, ABadProxyPortStopsOKAfterTheFirstSteps) {
  GatewayDir dir;
  dir.AddSettings({"Code=old-code", "[Proxy]", "Proxy=old.example", "proxyport=3128"});
  OpenWindow open(dir);
  const Settings& s = open.form().settings;
  // Kept to compare at the end: a restarted server would have replaced this thread object.
  TPOP3SThread* server = open.form().pop3sThread;

  struct Row {
    const char* proxy_port;
    const char* notice;
  };
  const Row rows[] = {
      {"", "'' は整数ではありません"},
      {"80x", "'80x' は整数ではありません"},
      {"8080 ", "'8080 ' は整数ではありません"},
      // No TCP port: refused, never cut to 16 bits (70000 would be 4464).
      {"70000", "'70000' は 1 から 65535 までのポート番号ではありません"},
      {"0", "'0' は 1 から 65535 までのポート番号ではありません"},
  };
  // OK works through its fields in a fixed order and stops at the first one it refuses, without
  // undoing what it has stored. Every field gets a new value below, so the checks show on which
  // side of the proxy port each one lies.
  for (const Row& row : rows) {
    NoticeRecorder notices;
    TForm2 dialog(open.form(), &open.window());
    dialog.show();
    // Normalising the timer text comes first: the field shows 10 afterwards even though OK stops
    // later and settings.interval stays 0.
    Edit(dialog, "TimerEdit")->setText("abc");
    Edit(dialog, "UserEdit")->setText(" bob ");
    Edit(dialog, "PasswordEdit")->setText("new-pass");
    Edit(dialog, "PortEdit")->setText("2110");
    // The tick makes 0 a bad proxy port. With the proxy off, 0 is accepted, as the port range test
    // shows.
    Control<QCheckBox>(dialog, "ProxyCheckBox")->setChecked(true);
    Edit(dialog, "ProxyEdit")->setText("new.example");
    Edit(dialog, "ProxyPortEdit")->setText(QString::fromUtf8(row.proxy_port));
    Edit(dialog, "URLEdit")->setText("http://127.0.0.1:9/new");
    // This adds to the dialog's own list box. The settings list is filled by a later step of OK,
    // which a bad proxy port prevents.
    Control<QPushButton>(dialog, "AddButton")->click();
    Edit(dialog, "CodeEdit")->setText("new-code");
    Control<QCheckBox>(dialog, "TaskTrayCheckBox")->setChecked(true);
    Control<QCheckBox>(dialog, "TimerCheckBox")->setChecked(true);

    dialog.OKButtonClick();
    EXPECT_EQ(notices.notices, std::vector<std::string>{row.notice}) << row.proxy_port;
    EXPECT_TRUE(dialog.isVisible()) << row.proxy_port;
    EXPECT_EQ(Text(Edit(dialog, "TimerEdit")->text()), "10") << row.proxy_port;
    // Steps 2 to 4 are stored ...
    EXPECT_EQ(s.USER, " bob ");
    EXPECT_EQ(s.PASS, "new-pass");
    EXPECT_EQ(s.Port, 2110);
    EXPECT_EQ(s.Proxy, "new.example");
    // ... the rest is not.
    EXPECT_EQ(s.proxyport, 3128);
    EXPECT_FALSE(s.UseProxy);
    EXPECT_TRUE(s.urlList.Strings.empty());
    EXPECT_FALSE(s.UseTimer);
    EXPECT_EQ(s.interval, 0);
    EXPECT_EQ(s.Code, "old-code");
    EXPECT_FALSE(s.TaskTray);
    // The receive menu follows the stored URL list. That list is still empty, so no item may
    // appear for the URL added in the dialog.
    EXPECT_EQ(open.form().ReceiveMenuItems().size(), 0u);

    dialog.CancelButtonClick();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(s.USER, " bob ") << "Cancel does not undo the first steps";
  }
  // A restart would have asked the server to stop and armed POP3STimer.
  EXPECT_FALSE(open.form().Timer(FormTimer::POP3STimer).enabled) << "no restart";
  EXPECT_EQ(open.form().pop3sThread, server);
  EXPECT_EQ(open.MemoCount(" POP3 Server Stopped"), 0);
}

TEST(Form2DialogTest, APOP3PortOutsideTheTCPRangeKeepsTheDialogOpen) {
  GatewayDir dir;
  dir.AddSettings({"[Proxy]", "Proxy=old.example"});
  OpenWindow open(dir);
  const Settings& s = open.form().settings;
  // A copy, not a reference, so that it still holds the old port if OK should change the setting.
  const std::int32_t port = s.Port;
  // 0x10000 is 65536, the first value past the range; cut to 16 bits it would become 0. These
  // texts do convert to numbers, so they are refused, while text such as "abc" falls back to 110.
  for (const char* text : {"70000", "0", "-110", "0x10000"}) {
    NoticeRecorder notices;
    TForm2 dialog(open.form(), &open.window());
    dialog.show();
    Edit(dialog, "UserEdit")->setText("carol");
    Edit(dialog, "PortEdit")->setText(QString::fromUtf8(text));
    Edit(dialog, "ProxyEdit")->setText("new.example");
    dialog.OKButtonClick();
    EXPECT_EQ(notices.notices,
              std::vector<std::string>{std::string("'") + text +
                                       "' は 1 から 65535 までのポート番号ではありません"})
        << text;
    EXPECT_TRUE(dialog.isVisible()) << text;
    // The user name is stored before the port is checked and the proxy name after it, so a refused
    // port leaves the first changed and the second as it was.
    EXPECT_EQ(s.USER, "carol") << text;
    EXPECT_EQ(s.Port, port) << text;
    EXPECT_EQ(s.Proxy, "old.example") << text;
    dialog.CancelButtonClick();
  }
  // The ends of the range, and a proxy port of 0 while no proxy is used.
  for (const char* text : {"1", "65535"}) {
    NoticeRecorder notices;
    TForm2 dialog(open.form(), &open.window());
    dialog.show();
    Edit(dialog, "PortEdit")->setText(QString::fromUtf8(text));
    Control<QCheckBox>(dialog, "ProxyCheckBox")->setChecked(false);
    Edit(dialog, "ProxyPortEdit")->setText("0");
    dialog.OKButtonClick();
    EXPECT_TRUE(notices.notices.empty()) << text;
    // The stored value is what counts here. Whether the server can then listen on port 1 is not
    // checked.
    EXPECT_EQ(s.Port, std::stoi(text)) << text;
    EXPECT_EQ(s.proxyport, 0) << text;
  }
}

TEST(Form2DialogTest, CancelStoresNothing) {
  GatewayDir dir;
  dir.WriteList("URLLIST.DAT", {"http://127.0.0.1:9/a"});
  OpenWindow open(dir);
  TForm1& form = open.form();
  TPOP3SThread* server = form.pop3sThread;
  TForm2 dialog(form, &open.window());
  for (const char* name : {"UserEdit", "PasswordEdit", "PortEdit", "ProxyEdit", "ProxyPortEdit",
                           "TimerEdit", "CodeEdit"}) {
    // 7 is acceptable in every one of these fields, numeric or not, so nothing but Cancel keeps
    // the values from being stored.
    Edit(dialog, name)->setText("7");
  }
  for (const char* name : {"ProxyCheckBox", "TimerCheckBox", "TaskTrayCheckBox"}) {
    Control<QCheckBox>(dialog, name)->setChecked(true);
  }
  Control<QRadioButton>(dialog, "SecurityRadio2")->click();
  Control<QListWidget>(dialog, "URLListBox")->setCurrentRow(0);
  // The row goes from the list box alone; the stored URL list and the one menu item built from it
  // must survive.
  Control<QPushButton>(dialog, "DeleteButton")->click();
  dialog.CancelButtonClick();

  const Settings& s = form.settings;
  EXPECT_EQ(s.USER, "alice");
  EXPECT_EQ(s.PASS, "secret");
  EXPECT_EQ(s.Port, dir.port());
  EXPECT_EQ(s.Proxy, "");
  EXPECT_EQ(s.proxyport, 0);
  EXPECT_EQ(s.interval, 0);
  EXPECT_EQ(s.Code, "");
  EXPECT_FALSE(s.UseProxy);
  EXPECT_FALSE(s.UseTimer);
  EXPECT_FALSE(s.TaskTray);
  // Choosing SecurityRadio2 and pressing OK would have made this false.
  EXPECT_TRUE(s.localhostonly);
  EXPECT_EQ(s.urlList.Strings, std::vector<std::string>{"http://127.0.0.1:9/a"});
  EXPECT_EQ(form.ReceiveMenuItems().size(), 1u);
  EXPECT_FALSE(form.Timer(FormTimer::Timer).enabled);
  // A restart would have asked the server to stop and armed POP3STimer.
  EXPECT_FALSE(form.Timer(FormTimer::POP3STimer).enabled);
  EXPECT_EQ(form.pop3sThread, server);
  EXPECT_EQ(open.MemoCount(" POP3 Server Stopped"), 0);
}

TEST(Form2DialogTest, TheReceiveTimerRestartsOnlyWhenItsValuesChange) {
  GatewayDir dir;
  dir.AddSettings({"[Timer]", "UseTimer=1", "interval=5"});
  OpenWindow open(dir);
  TForm1& form = open.form();
  // The receive-all at start found no URL, so the timer stayed off.
  ASSERT_TRUE(WaitFor([&] { return form.checkThread == nullptr; }));
  EXPECT_EQ(ReceiveCountdown(300000), nullptr);

  // Each call builds a new dialog, which is filled from the settings the call before stored.
  // Passing the same values again therefore amounts to pressing OK without a change.
  auto ok = [&](const char* interval, bool ticked) {
    TForm2 dialog(form, &open.window());
    Edit(dialog, "TimerEdit")->setText(QString::fromUtf8(interval));
    Control<QCheckBox>(dialog, "TimerCheckBox")->setChecked(ticked);
    dialog.OKButtonClick();
    Spin(5ms);  // lets a cancelled QTimer go
  };

  ok("5", true);
  // A QPointer turns null when its timer is deleted, so the check after the change of interval can
  // ask about a timer that may be gone.
  QPointer<QTimer> first = ReceiveCountdown(300000);
  ASSERT_NE(first, nullptr) << "OK switches the timer on again";
  Spin(30ms);
  // Taken 30 ms into the countdown, so about 299970 ms are left. A restarted timer would be back
  // near 299995 after the 5 ms spin in ok and would fail the comparison below, even if the same
  // QTimer object were reused.
  const int left = first->remainingTime();
  ok("5", true);
  EXPECT_EQ(ReceiveCountdown(300000), first.data()) << "same values: the countdown goes on";
  EXPECT_LE(first->remainingTime(), left);

  ok("6", true);
  EXPECT_TRUE(first.isNull() || !first->isActive()) << "a new interval starts afresh";
  QTimer* second = ReceiveCountdown(360000);
  ASSERT_NE(second, nullptr);
  // 6 minutes are 360000 ms. More than 359000 left means the countdown began within the last
  // second and did not carry over time already spent.
  EXPECT_GT(second->remainingTime(), 359000);

  ok("6", false);
  EXPECT_EQ(ReceiveCountdown(360000), nullptr);
  EXPECT_EQ(form.checkThread, nullptr) << "OK never starts a receive-all";
}

TEST(Form2DialogTest, OKRestartsThePOP3ServerWithTheNewSettings) {
  GatewayDir dir;
  OpenWindow open(dir);
  QLabel* panel = open.Panel(2);
  const std::uint16_t new_port = FreeLoopbackPort();
  TForm2 dialog(open.form(), &open.window());
  Edit(dialog, "PortEdit")->setText(QString::number(new_port));
  Edit(dialog, "UserEdit")->setText("carol");
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // OK returns before the server is replaced. It arms this timer, and the rest of the restart
  // happens while the waits below run the event loop.
  EXPECT_TRUE(open.form().Timer(FormTimer::POP3STimer).enabled)
      << "the restart waits for the old thread";

  // The panel is expected to pass through Waiting before Running, so the two waits have to stay in
  // this order.
  EXPECT_TRUE(WaitFor([&] { return panel->text() == QStringLiteral("POP3 Server : Waiting"); }));
  EXPECT_TRUE(WaitFor([&] { return panel->text() == QStringLiteral("POP3 Server : Running..."); }));
  EXPECT_EQ(open.MemoCount(" POP3 Server Stopped"), 1);
  // The running report comes before the socket listens; its line after.
  EXPECT_TRUE(WaitFor([&] {
    return open.MemoCount(" POP3 Server Started ( port : " + std::to_string(new_port) + " )") == 1;
  }));

  bool logged_in = false;
  // The client blocks on its socket, so it gets a thread of its own while this one goes on running
  // the event loop that brings log lines to the window.
  std::thread client([&] {
    Pop3TestClient pop3(new_port);
    logged_in = pop3.LogIn("carol", "secret");
    pop3.Command("QUIT");
  });
  // Waits for the session's closing line before joining, because join would stop the event loop
  // here. logged_in is read after the join, when the client thread can no longer write it.
  EXPECT_TRUE(WaitFor([&] { return open.MemoCount(" Session closed for user carol") == 1; }));
  client.join();
  EXPECT_TRUE(logged_in);
}

TEST(Form2DialogTest, EditingTheURLList) {
  GatewayDir dir;
  dir.WriteList("URLLIST.DAT", {"http://127.0.0.1:9/a"});
  OpenWindow open(dir);
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  // The offscreen platform moves the activation only when told directly.
  QApplication::setActiveWindow(&dialog);
  // Without an active window setFocus would not move the keyboard focus, and the default button
  // checks below depend on focus changes.
  ASSERT_TRUE(dialog.isActiveWindow());
  QLineEdit* edit = Edit(dialog, "URLEdit");
  auto* list = Control<QListWidget>(dialog, "URLListBox");
  auto* add = Control<QPushButton>(dialog, "AddButton");
  auto* ok = Control<QPushButton>(dialog, "OKButton");

  EXPECT_TRUE(ok->isDefault());
  add->click();
  EXPECT_EQ(list->count(), 1) << "an empty URL is not added";
  Control<QPushButton>(dialog, "DeleteButton")->click();
  EXPECT_EQ(list->count(), 1) << "delete without a selection";

  // While the caret is in the URL field, Enter adds instead of closing.
  edit->setFocus();
  EXPECT_TRUE(add->isDefault());
  EXPECT_FALSE(ok->isDefault());
  QTest::keyClicks(edit, "http://127.0.0.1:9/b");
  // Return presses the default button, which is Add while the URL field has the focus. The dialog
  // must stay open, and the list must grow by one.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(Items(list),
            (std::vector<std::string>{"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}));
  EXPECT_EQ(Text(edit->text()), "http://127.0.0.1:9/b") << "the field keeps its text";
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(list->count(), 3) << "duplicates are taken";

  list->setFocus();
  EXPECT_TRUE(ok->isDefault());
  EXPECT_FALSE(add->isDefault());

  // A double click copies the item into the field (a click first, as a
  // hand does: the view takes the double click on the item it pressed).
  list->setCurrentRow(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                    list->visualItemRect(list->item(0)).center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                     list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(Text(edit->text()), "http://127.0.0.1:9/a");
  list->setCurrentRow(1);
  // The list holds a, b, b at this point. Deleting row 1 takes out one of the duplicates and
  // leaves a, b.
  Control<QPushButton>(dialog, "DeleteButton")->click();
  EXPECT_EQ(Items(list),
            (std::vector<std::string>{"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}));
  dialog.reject();
}

TEST(Form2DialogTest, AddingAHostAsksWithAnInputBox) {
  GatewayDir dir;
  // With listed hosts chosen from the start the host buttons are enabled. They would otherwise
  // ignore the clicks below.
  dir.AddSettings({"localhostonly=0"});
  OpenWindow open(dir);
  TForm2 dialog(open.form(), &open.window());
  dialog.show();
  auto* hosts = Control<QListWidget>(dialog, "HostListBox");
  auto* add = Control<QPushButton>(dialog, "HostAddButton");

  struct Row {
    const char* typed;
    bool confirm;
    std::vector<std::string> after;
  };
  // The rows build on one another, and `after` is the whole list so far. An empty host name is
  // accepted as an entry, unlike an empty URL, and a cancelled box adds nothing.
  const Row rows[] = {
      {"", true, {""}},
      {"mail.example", true, {"", "mail.example"}},
      {"ignored.example", false, {"", "mail.example"}},
  };
  for (const Row& row : rows) {
    std::string title, prompt, initial;
    // Queued before the click, because add->click() does not return until the input box is closed.
    // The call runs in the box's own event loop, reads its texts and then closes it.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      // If no input box is up, the three strings stay empty and the checks on title and prompt
      // fail.
      if (box == nullptr) return;
      title = Text(box->windowTitle());
      prompt = Text(box->labelText());
      initial = Text(box->textValue());
      box->setTextValue(QString::fromUtf8(row.typed));
      if (row.confirm) {
        box->accept();
      } else {
        box->reject();
      }
    });
    add->click();
    EXPECT_EQ(title, "Hosts.allow") << row.typed;
    EXPECT_EQ(prompt, "Enter Host Name") << row.typed;
    EXPECT_EQ(initial, "") << row.typed;
    EXPECT_EQ(Items(hosts), row.after) << row.typed;
  }
  // Row 0 is the empty entry added first, so the list that OK stores holds mail.example alone.
  hosts->setCurrentRow(0);
  Control<QPushButton>(dialog, "HostDeleteButton")->click();
  EXPECT_EQ(Items(hosts), std::vector<std::string>{"mail.example"});
  dialog.OKButtonClick();
  EXPECT_EQ(open.form().settings.hostList.Strings, std::vector<std::string>{"mail.example"});
  EXPECT_FALSE(open.form().settings.localhostonly);
}

}  // namespace
}  // namespace haldwick::testing
