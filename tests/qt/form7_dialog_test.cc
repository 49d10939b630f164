/*
 * Checks the information dialog in two ways: built directly with a callback in place of the
 * opener, and reached through the main window's Info1 action, where the addresses travel on to
 * QDesktopServices. The widgets are looked up by object name, so these tests depend on the names
 * as much as on the texts. The direct tests collect opened addresses in a local vector, while the
 * last one collects them in a DesktopRecorder. Qt calls that class's slot through the meta-object,
 * hence Q_OBJECT and the .moc include at the end.
 */
#include "app/qt/form7_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <string>
#include <vector>

#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

std::string Text(const QString& text) { return text.toStdString(); }

// Receives what the desktop is asked to open, instead of a browser.
class DesktopRecorder : public QObject {
  Q_OBJECT

 public:
  // Qt looks the slot up by the string "Open", so renaming it breaks the hand-over without a
  // compile error.
  DesktopRecorder() {
    for (const char* scheme : {"http", "https", "mailto"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
  }
  // The registrations belong to the process and not to this object, so the same three schemes are
  // given back before another test runs.
  ~DesktopRecorder() override {
    for (const char* scheme : {"http", "https", "mailto"}) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }

  std::vector<std::string> opened;

 public slots:
  void Open(const QUrl& url) { opened.push_back(Text(url.toString())); }
};

TEST(Form7DialogTest, ShowsTheTitleAndTheAddresses) {
  std::vector<std::string> opened;
  TForm7 dialog([&](const std::string& text) { opened.push_back(text); }, nullptr);
  EXPECT_EQ(Text(dialog.windowTitle()), "Information");
  auto* title = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(Text(title->text()), "Haldwick/2.0");
  EXPECT_TRUE(title->font().bold());
  EXPECT_TRUE(title->font().underline());
  for (const char* name : {"Edit1", "Edit2"}) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    EXPECT_TRUE(edit->isReadOnly()) << name;
    EXPECT_FALSE(edit->hasFrame()) << name;
  }
  // The loop above has already asserted that Edit1 and Edit2 exist, so their pointers are used
  // directly here.
  EXPECT_EQ(Text(dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text()),
            "http://haldwick.example/software/haldwick/");
  EXPECT_EQ(Text(dialog.findChild<QLineEdit*>(QStringLiteral("Edit2"))->text()),
            "haldwick@haldwick.example");
  // No fingerprint was passed to the constructor, and the field then shows a dash instead of
  // staying empty.
  EXPECT_EQ(Text(dialog.findChild<QLineEdit*>(QStringLiteral("FingerprintEdit"))->text()), "-");
}

TEST(Form7DialogTest, ShowsThePOP3CertificateFingerprint) {
  TForm7 dialog([](const std::string&) {}, nullptr, "3A:0F:C2");
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("FingerprintEdit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Text(edit->text()), "3A:0F:C2");
  EXPECT_TRUE(edit->isReadOnly());
}

TEST(Form7DialogTest, CopiesAndOpensEitherAddress) {
  std::vector<std::string> opened;
  TForm7 dialog([&](const std::string& text) { opened.push_back(text); }, nullptr);
  dialog.show();
  auto* url = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
  auto* mail = dialog.findChild<QLineEdit*>(QStringLiteral("Edit2"));

  struct Row {
    const char* item;  // of a context menu; null: a double click on `edit`
    QLineEdit* edit;
    const char* clipboard;  // null: nothing copied
    const char* opened;     // null: nothing opened
  };
  // Each address has a copy item, an open item and a double click. E1, for example, copies the
  // bare mail address, while N1 hands the same address over with "mailto:" in front and leaves the
  // clipboard alone.
  const Row rows[] = {
      {"URL1", url, "http://haldwick.example/software/haldwick/", nullptr},
      {"Open1", url, nullptr, "http://haldwick.example/software/haldwick/"},
      {nullptr, url, nullptr, "http://haldwick.example/software/haldwick/"},
      {"E1", mail, "haldwick@haldwick.example", nullptr},
      {"N1", mail, nullptr, "mailto:haldwick@haldwick.example"},
      {nullptr, mail, nullptr, "mailto:haldwick@haldwick.example"},
  };
  for (const Row& row : rows) {
    const std::string name = row.item != nullptr ? row.item : "double click";
    // Clipboard, selections and record are reset for each row, so nothing left by the row before
    // can satisfy this one. Finding "before" again afterwards proves that the row copied nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    url->deselect();
    mail->deselect();
    opened.clear();
    if (row.item != nullptr) {
      auto* item = dialog.findChild<QAction*>(QString::fromLatin1(row.item));
      ASSERT_NE(item, nullptr) << name;
      item->trigger();
    } else {
      QTest::mouseDClick(row.edit, Qt::LeftButton);
    }
    if (row.clipboard != nullptr) {
      EXPECT_EQ(Text(QApplication::clipboard()->text()), row.clipboard) << name;
      EXPECT_EQ(Text(row.edit->selectedText()), row.clipboard) << name << ": all selected";
    } else {
      EXPECT_EQ(Text(QApplication::clipboard()->text()), "before") << name;
    }
    EXPECT_EQ(opened, row.opened != nullptr ? std::vector<std::string>{row.opened}
                                            : std::vector<std::string>{})
        << name;
  }
}

TEST(Form7DialogTest, Info1OpensItModallyAndOpenGoesToTheDesktop) {
  GatewayDir dir;
  OpenWindow open(dir);
  DesktopRecorder desktop;
  std::string title;
  bool modal = false;
  // Triggering Info1 returns only once the dialog has ended, so the code that looks at it has to
  // be queued beforehand and runs inside the dialog's event loop. Button2Click comes last because
  // it lets trigger() return.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<TForm7*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    title = Text(dialog->windowTitle());
    modal = dialog->isModal();
    dialog->Open1Click();
    dialog->N1Click();
    dialog->Button2Click();
  });
  open.Action("Info1")->trigger();
  EXPECT_EQ(title, "Information");
  EXPECT_TRUE(modal);
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"http://haldwick.example/software/haldwick/",
                                                      "mailto:haldwick@haldwick.example"}));
}

}  // namespace
}  // namespace haldwick::testing

#include "form7_dialog_test.moc"
