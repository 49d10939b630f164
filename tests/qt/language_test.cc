// The window in both of its languages: every menu, tab, control, box and
// notification in the language the settings or the user's locale choose,
// and no caption cut off in either (the English ones are longer).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "app/japanese_notice.h"
#include "app/qt/form2_dialog.h"
#include "app/qt/form7_dialog.h"
#include "app/qt/ui_font.h"
#include "feed_server_support.h"
#include "platform/notice.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

// Qt text becomes UTF-8, so it compares directly with the narrow literals in the tables and prints
// readably when an expectation fails.
std::string Text(const QString& text) { return text.toStdString(); }

// Works on UTF-16 units and stops at the first one from U+3000 up. "POP3サーバー" is Japanese because
// サ is U+30B5, while "POP3 server" stays below the limit; empty text gives false.
bool HasJapanese(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x3000) return true;  // kana, kanji and full-width forms
  }
  return false;
}

// Back to the Japanese user of the other tests, whatever a test chose.
struct LanguageRestorer {
  // The chosen language outlives any one window, so it is put back in a destructor, which also
  // runs when an ASSERT leaves the test early. Tests declare the restorer first, so it is
  // destroyed last, after their windows and dialogs.
  ~LanguageRestorer() { UseWindowLanguage("auto"); }
};

// One row pairs a Qt object name with the exact caption expected in each language, the & of the
// keyboard shortcut included.
struct Captions {
  const char* object;  // a menu or an item
  const char* japanese;
  const char* english;
};

const Captions kMenuCaptions[] = {
    {"FileMenu", "ファイル(&F)", "&File"},
    {"Clear1", "ログをクリア(&C)", "&Clear the log"},
    {"ExitMenu", "終了(&X)", "E&xit"},
    {"ReceiveMenu", "メール受信(&M)", "&Mail"},
    {"KA1", "全て受信(&A)", "Receive &all"},
    {"KP1", "受信中止(&P)", "Sto&p"},
    {"Stop", "受信を中断する", "Stop receiving"},
    {"KPOP31", "POP&3サーバー", "POP&3 server"},
    {"StartPOP3S1", "起動(&S)", "&Start"},
    {"StopPOP3S1", "停止(&P)", "Sto&p"},
    {"Show1", "表示(&V)", "&View"},
    {"KT1", "タスクトレイに格納(&T)", "Hide in the &tray"},
    {"O1", "その他(&O)", "&Other"},
    {"Preferences1", "設定(&P)", "&Preferences"},
    {"Info1", "情報(&I)", "&Information"},
    {"K1", "タスクトレイから出す(&T)", "Show from the &tray"},
    {"K2", "設定(&P)", "&Preferences"},
    {"Exit1", "終了(&X)", "E&xit"},
    {"KC1", "コピー(&C)", "&Copy"},
    {"K3", "全てコピー(&A)", "Copy &all"},
    {"KL1", "クリア(&L)", "C&lear"},
};

// The order is the order of the tabs on the dialog. Both lists need the same length, because the
// tabs read from the dialog are trimmed to the length of this one before either comparison.
const std::vector<std::string> kJapaneseTabs = {
    "CGI", "POP3サーバー", "プロキシ", "受信チェック", "認証コード", "起動", "セキュリティ",
    "暗号化"};
const std::vector<std::string> kEnglishTabs = {
    "CGI", "POP3 server", "Proxy", "Mail check", "Authentication code", "Start-up", "Security",
    "Encryption"};

// Menus are tried before actions because the two keep their caption in different properties, title
// and text. An unknown name fails the test without stopping it, and the null string returned lets
// the remaining rows still be checked.
QString MenuCaption(Form1Window& window, const char* object) {
  if (auto* menu = window.findChild<QMenu*>(QString::fromLatin1(object))) return menu->title();
  if (auto* item = window.findChild<QAction*>(QString::fromLatin1(object))) return item->text();
  ADD_FAILURE() << "no menu or item " << object;
  return {};
}

// Every caption of a dialog's labels, buttons, tabs and choices.
std::vector<QString> DialogTexts(QWidget& dialog) {
  std::vector<QString> texts;
  // findChildren searches the whole tree and ignores visibility, so captions on tabs that are not
  // in front are gathered too.
  for (auto* label : dialog.findChildren<QLabel*>()) texts.push_back(label->text());
  for (auto* button : dialog.findChildren<QAbstractButton*>()) texts.push_back(button->text());
  for (auto* tabs : dialog.findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) texts.push_back(tabs->tabText(i));
  }
  return texts;
}

// A caption shown narrower or lower than it needs, with the name of its
// control; empty when every shown caption fits.
std::vector<std::string> CutCaptions(QWidget& dialog) {
  std::vector<std::string> cut;
  // Hidden controls are passed over, so a caption counts only while its tab is in front. Either
  // dimension being short is enough: a control of 72x20 that needs 80x20 is reported with both
  // sizes.
  auto check = [&](QWidget* control, const QString& text, QSize needed) {
    if (!control->isVisible() || text.isEmpty()) return;
    if (control->width() < needed.width() || control->height() < needed.height()) {
      cut.push_back(Text(control->objectName()) + " \"" + Text(text) + "\" " +
                    std::to_string(control->width()) + "x" + std::to_string(control->height()) +
                    " < " + std::to_string(needed.width()) + "x" +
                    std::to_string(needed.height()));
    }
  };
  for (auto* label : dialog.findChildren<QLabel*>()) check(label, label->text(), label->sizeHint());
  for (auto* button : dialog.findChildren<QAbstractButton*>()) {
    check(button, button->text(), button->sizeHint());
  }
  for (auto* edit : dialog.findChildren<QLineEdit*>()) {
    // A read-only edit shows a value to be read whole.
    if (!edit->isReadOnly()) continue;
    // A line edit's size hint does not depend on its text, unlike that of a label or button, so
    // the width needed is measured from the font.
    const int text_width = edit->fontMetrics().horizontalAdvance(edit->text());
    check(edit, edit->text(), QSize(text_width, edit->fontMetrics().height()));
  }
  return cut;
}

// Shows each tab of the dialog in turn and gathers what is cut on it.
std::vector<std::string> CutCaptionsOnEveryTab(QDialog& dialog) {
  // Nothing in the dialog counts as visible until it is shown, and CutCaptions would then find
  // nothing to check.
  dialog.show();
  std::vector<std::string> cut;
  auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  // A dialog without the tab control is still checked, once, as a single page.
  const int count = tabs == nullptr ? 1 : tabs->count();
  for (int i = 0; i < count; ++i) {
    if (tabs != nullptr) tabs->setCurrentIndex(i);
    // Pending show and layout events are handled here, so the sizes are read after the new page
    // has been laid out.
    QApplication::processEvents();
    for (const std::string& one : CutCaptions(dialog)) cut.push_back(one);
  }
  dialog.hide();
  return cut;
}

// What matters here is the length: 32 pairs with colons between them make 95 characters, a long
// value for the dialogs to fit.
constexpr char kFingerprint[] =
    "3A:0F:C2:11:9B:7E:44:D0:5C:A8:21:6F:E3:90:0B:7D:12:34:56:78:9A:BC:DE:F0:01:23:45:67:89:AB:"
    "CD:EF";

// Each setting gets its own directory and window, so no row inherits the settings of the one
// before. The "fr" row covers a value that is neither language, for which the Japanese user is
// expected to get Japanese.
TEST(LanguageTest, MenusTabsAndControlsSpeakTheChosenLanguage) {
  LanguageRestorer restore;
  struct Row {
    const char* setting;  // the Language key, or null for none
    bool english;
  };
  // The tests' user is Japanese: no key and "auto" give Japanese.
  const Row rows[] = {{nullptr, false}, {"auto", false}, {"ja", false}, {"en", true},
                      {"fr", false}};
  for (const Row& row : rows) {
    const std::string what = row.setting == nullptr ? "no key" : row.setting;
    GatewayDir dir;
    // The key has to be in the settings before the window opens, since the language is expected to
    // be in force right after that. The null row leaves the key out altogether.
    if (row.setting != nullptr) {
      dir.AddSettings({std::string("Language=") + row.setting});
    }
    OpenWindow open(dir);
    EXPECT_EQ(CurrentUiLanguage(), row.english ? UiLanguage::kEnglish : UiLanguage::kJapanese)
        << what;
    // The fonts follow the language: Japanese UI faces, ＭＳ Ｐゴシック the
    // last of Windows' own, or the system's UI font.
    const QStringList families = open.window().font().families();
    if (row.english) {
      EXPECT_EQ(open.window().font().family(),
                QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    } else {
      // Fatal, because families 0 and 3 are indexed just below.
      ASSERT_GE(families.size(), 4) << what;
      EXPECT_EQ(Text(families[0]), "Yu Gothic UI") << what;
      EXPECT_EQ(Text(families[3]), "ＭＳ Ｐゴシック") << what;
    }
    for (const Captions& caption : kMenuCaptions) {
      EXPECT_EQ(Text(MenuCaption(open.window(), caption.object)),
                row.english ? caption.english : caption.japanese)
          << what << " " << caption.object;
    }

    // Cleared before the dialog is built, so that its fingerprint field has no value to show and
    // falls back to the text checked below.
    open.form().pop3CertificateFingerprint.clear();  // as without TLS
    TForm2 preferences(open.form(), &open.window());
    auto* tabs = preferences.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> shown_tabs;
    for (int i = 0; i < tabs->count(); ++i) shown_tabs.push_back(Text(tabs->tabText(i)));
    // Another tab or two may follow the eight; these come first, in order.
    ASSERT_GE(shown_tabs.size(), kJapaneseTabs.size()) << what;
    // Vector equality also compares lengths, so any further tabs are dropped before the
    // comparison.
    shown_tabs.resize(kJapaneseTabs.size());
    EXPECT_EQ(shown_tabs, row.english ? kEnglishTabs : kJapaneseTabs) << what;
    EXPECT_EQ(Text(preferences.findChild<QLabel*>(QStringLiteral("Label4"))->text()),
              row.english ? "URL of the CGI" : "CGIのURL")
        << what;
    EXPECT_EQ(Text(preferences.findChild<QAbstractButton*>(QStringLiteral("CancelButton"))->text()),
              row.english ? "Cancel" : "キャンセル")
        << what;
    EXPECT_EQ(Text(preferences.findChild<QLineEdit*>(QStringLiteral("FingerprintEdit"))->text()),
              row.english ? "(no TLS)" : "（TLSなし）")
        << what;

    // The tables name only some of the captions. This sweep also catches labels, buttons and tabs
    // that no table lists.
    if (row.english) {
      // Nothing Japanese is left anywhere but in the language's own name.
      for (const Captions& caption : kMenuCaptions) {
        EXPECT_FALSE(HasJapanese(MenuCaption(open.window(), caption.object))) << caption.object;
      }
      for (const QString& text : DialogTexts(preferences)) {
        EXPECT_FALSE(HasJapanese(text)) << Text(text);
      }
      // DialogTexts does not collect the items of a combo box, so the language choices are checked
      // on their own.
      auto* language = preferences.findChild<QComboBox*>(QStringLiteral("LanguageBox"));
      ASSERT_NE(language, nullptr);
      for (int i = 0; i < language->count(); ++i) {
        // Item 1 is the Japanese entry, exempt here and compared exactly below. Item 2 is English,
        // which the "en" row must find selected.
        if (i != 1) {
          EXPECT_FALSE(HasJapanese(language->itemText(i))) << i;
        }
      }
      EXPECT_EQ(Text(language->itemText(1)), "日本語");
      EXPECT_EQ(language->currentIndex(), 2);
    }
  }
}

// Two starts share one directory: the first changes the choice in the dialog, the second must come
// up in it.
TEST(LanguageTest, TheLanguageChoiceIsStoredByOKAndReadBackAtTheNextStart) {
  LanguageRestorer restore;
  GatewayDir dir;
  {
    // The scope ends the first window and its dialog before the second window opens on the same
    // directory.
    OpenWindow open(dir);
    TForm2 preferences(open.form(), &open.window());
    auto* language = preferences.findChild<QComboBox*>(QStringLiteral("LanguageBox"));
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->currentIndex(), 0);  // auto
    language->setCurrentIndex(2);
    preferences.findChild<QAbstractButton*>(QStringLiteral("OKButton"))->click();
    EXPECT_EQ(open.form().settings.Language, "en");
    // The running window keeps its language until the next start.
    EXPECT_EQ(CurrentUiLanguage(), UiLanguage::kJapanese);
    ASSERT_TRUE(open.CloseAndFinish());
  }
  // The line ending is part of the search, so the stored value must end right after "en"; a longer
  // value beginning with "en" would not match.
  EXPECT_NE(dir.Read("Haldwick.INI").find("Language=en\r\n"), std::string::npos)
      << dir.Read("Haldwick.INI");
  OpenWindow again(dir);
  EXPECT_EQ(CurrentUiLanguage(), UiLanguage::kEnglish);
  EXPECT_EQ(Text(again.window().findChild<QMenu*>(QStringLiteral("FileMenu"))->title()), "&File");
}

TEST(LanguageTest, NoCaptionIsCutInEitherLanguage) {
  LanguageRestorer restore;
  for (const char* language : {"ja", "en"}) {
    GatewayDir dir;
    dir.AddSettings({std::string("Language=") + language});
    OpenWindow open(dir);
    // Set before the dialogs are built, so both are measured with a full-length fingerprint and
    // not with the short text for no TLS.
    open.form().pop3CertificateFingerprint = kFingerprint;

    TForm2 preferences(open.form(), &open.window());
    for (const std::string& cut : CutCaptionsOnEveryTab(preferences)) {
      ADD_FAILURE() << language << " Preferences: " << cut;
    }
    // The callback does nothing, as this test only measures the dialog.
    TForm7 information([](const std::string&) {}, &open.window(), kFingerprint);
    for (const std::string& cut : CutCaptionsOnEveryTab(information)) {
      ADD_FAILURE() << language << " Information: " << cut;
    }
    // The dialog still fits a small screen.
    EXPECT_LE(information.width(), 800) << language;

    // The menu bar keeps every menu in sight at the default size.
    QMenuBar* bar = open.window().menuBar();
    for (QAction* menu : bar->actions()) {
      EXPECT_TRUE(bar->rect().contains(bar->actionGeometry(menu)))
          << language << " " << Text(menu->text());
    }
  }
}

struct SeenBox {
  std::string text;
};

// Call this before the box opens: a modal box holds up the caller, and the timer fires inside the
// box's own event loop. While no box is active it arms itself again every 10 ms. The SeenBox must
// outlive the answer, since only its address is kept.
void AnswerNextBox(SeenBox* seen) {
  QTimer::singleShot(10, [seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(seen);
      return;
    }
    // The text is copied before the click, which closes the box.
    seen->text = box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
  });
}

// The rows cover notices written in English, in Japanese, with a value inside such as '8o8o' that
// must survive translation, and in two lines, where English shows only the second. A text with no
// translation appears unchanged in both languages.
TEST(LanguageTest, BoxesShowTheNoticesInTheChosenLanguage) {
  LanguageRestorer restore;
  struct Row {
    const char* notice;
    const char* japanese;
    const char* english;
  };
  const Row rows[] = {
      {"Instance Lock Error.", "二重起動を防ぐロックファイルを作成できません。",
       "The lock file that keeps a second start out cannot be made."},
      {"File Write Error.", "ファイルに書き込めません。", "A file cannot be written."},
      {"メール処理中です。", "メール処理中です。", "Mail is being processed."},
      {"POP3セッション中です。セッション中は設定を変更できません。",
       "POP3セッション中です。セッション中は設定を変更できません。",
       "A POP3 session is in progress. The settings cannot be changed during a session."},
      {"'8o8o' は整数ではありません", "'8o8o' は整数ではありません",
       "'8o8o' is not a whole number"},
      {"'99999' は 1 から 65535 までのポート番号ではありません",
       "'99999' は 1 から 65535 までのポート番号ではありません",
       "'99999' is not a port number from 1 to 65535"},
      {"日本語の行\nThe English line.", "日本語の行\nThe English line.", "The English line."},
      {"Some other text.", "Some other text.", "Some other text."},
  };
  for (UiLanguage language : {UiLanguage::kJapanese, UiLanguage::kEnglish}) {
    // No window is opened here, so the language is set directly and not through a settings file.
    UseWindowLanguage(language == UiLanguage::kEnglish ? "en" : "ja");
    for (const Row& row : rows) {
      SeenBox seen;
      AnswerNextBox(&seen);
      ShowNotice(row.notice);
      EXPECT_EQ(seen.text, language == UiLanguage::kEnglish ? row.english : row.japanese)
          << row.notice;
    }
  }
}

TEST(LanguageTest, TheNewMailNotificationSpeaksTheChosenLanguage) {
  LanguageRestorer restore;
  for (const char* language : {"ja", "en"}) {
    GatewayDir dir;
    dir.AddSettings({std::string("Language=") + language});
    FeedServer feed(FeedResponse({{"id-1", "Subject: one\r\n\r\nfirst\r\n"},
                                  {"id-2", "Subject: two\r\n\r\nsecond\r\n"}}));
    dir.WriteList("URLLIST.DAT", {feed.Url()});
    // Declared before the window, so it is still there for as long as the window can call the
    // lambda that fills it.
    std::vector<std::string> texts;
    OpenWindow open(dir, true,
                    [&](Form1Window::NoticeChannel, const QString&, const QString& text) {
                      texts.push_back(text.toStdString());
                    });
    // The timer's handler is called directly to start the check at once. The notification arrives
    // later, hence the wait, which is fatal because texts[0] is read next.
    open.form().TimerTimer();
    ASSERT_TRUE(WaitFor([&] { return !texts.empty(); })) << language;
    // The feed holds two messages, which gives the 2 in both texts. The language is wrapped in
    // std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(texts[0], std::string(language) == "en" ? "2 new message(s)"
                                                      : "新着メールが 2 通あります");
  }
}

TEST(LanguageTest, TheLogPaneKeepsTheStartOfItsLinesInSight) {
  GatewayDir dir;
  OpenWindow open(dir);
  open.window().show();
  auto* pane = open.window().findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
  ASSERT_NE(pane, nullptr);
  // 20 characters of time stamp, 600 of filler and 8 at the end make 628, meant to overflow the
  // pane sideways.
  const std::string long_line = "2027/01/03 01:00:00 " + std::string(600, 'x') + " the end";
  open.form().AppendToMemo(long_line);
  open.form().AppendToMemo("2027/01/03 01:00:01 a short line");
  QApplication::processEvents();
  QScrollBar* sideways = pane->horizontalScrollBar();
  // Without a sideways range the position would be 0 whatever the pane did, and the next check
  // would prove nothing.
  EXPECT_GT(sideways->maximum(), 0) << "the long line is wider than the pane";
  EXPECT_EQ(sideways->value(), 0);
  // Scrolled by the user, the pane stays where it was put.
  sideways->setValue(sideways->maximum() / 2);
  open.form().AppendToMemo("2027/01/03 01:00:02 another line");
  QApplication::processEvents();
  // The added line is shorter than the long one, so the maximum, and with it the halfway point, is
  // the same as before the append.
  EXPECT_EQ(sideways->value(), sideways->maximum() / 2);
}

}  // namespace
}  // namespace haldwick::testing
