/*
 * Checks the message boxes that ShowNotice puts up, called from the GUI thread and from a worker.
 * The call on the GUI thread returns only after its box is answered, so each test first queues
 * AnswerNextBox, whose timer fires while the box is open, copies its properties into a SeenBox and
 * presses OK. The second test also registers a TForm1 as the log and compares the text shown with
 * the line in its memo.
 */
#include "app/qt/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "app/form1.h"
#include "platform/notice.h"
#include "support/temp_dir.h"
#include "window_fixture_support.h"

namespace haldwick::testing {
namespace {

struct SeenBox {
  std::string title;
  std::string text;
  int buttons = 0;
  bool ok_button = false;
  bool modal = false;
};

// Looks at the message box once it is up, then presses its OK button.
void AnswerNextBox(SeenBox* seen) {
  // The one-shot timer queues itself again every 10 ms until a message box is the active modal
  // widget. It holds `seen` as a bare pointer, so the struct must outlive the last attempt.
  QTimer::singleShot(10, [seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      AnswerNextBox(seen);  // not up yet: a worker's notice takes a moment
      return;
    }
    seen->title = box->windowTitle().toStdString();
    seen->text = box->text().toStdString();
    seen->buttons = static_cast<int>(box->buttons().size());
    seen->ok_button = box->button(QMessageBox::Ok) != nullptr;
    seen->modal = box->isModal();
    box->button(QMessageBox::Ok)->click();
  });
}

TEST(MessageBoxTest, NoticesAreModalBoxesWithTheTitleAndOneOKButton) {
  for (bool from_worker : {false, true}) {
    SeenBox seen;
    AnswerNextBox(&seen);
    if (from_worker) {
      std::thread worker([] { ShowNotice("メール処理中です。"); });
      // The box runs on the GUI thread, so this thread must keep processing events until the box
      // is answered and gone. Joining first could leave the worker waiting for a loop that no
      // longer turns.
      WaitFor([&] { return !seen.text.empty(); });
      WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
      worker.join();
    } else {
      ShowNotice("メール処理中です。");
    }
    EXPECT_EQ(seen.title, "Haldwick/2.0") << "worker " << from_worker;
    EXPECT_EQ(seen.text, "メール処理中です。") << "worker " << from_worker;
    EXPECT_EQ(seen.buttons, 1) << "worker " << from_worker;
    EXPECT_TRUE(seen.ok_button) << "worker " << from_worker;
    EXPECT_TRUE(seen.modal) << "worker " << from_worker;
  }
}

TEST(MessageBoxTest, TheGatewaysEnglishNoticesShowInJapaneseAndStayInTheLog) {
  struct Row {
    const char* notice;
    const char* shown;
    bool logged;
  };
  const Row rows[] = {
      {"Instance Lock Error.", "二重起動を防ぐロックファイルを作成できません。", true},
      {"Application Directory Error.", "アプリケーションディレクトリを作成または使用できません。",
       true},
      {"Unknown Error.", "不明なエラーが発生しました。", true},
      {"Haldwick.INI Write Error.", "Haldwick.INI に書き込めません。設定は保存されていません。",
       true},
      {"'abc' は整数ではありません", "'abc' は整数ではありません", false},
      {"Some other text.", "Some other text.", false},
  };
  TempDir dir;
  TForm1 form(dir.path());
  SetMessageBoxLog(&form);
  for (const Row& row : rows) {
    form.ClearMemo();
    SeenBox seen;
    AnswerNextBox(&seen);
    ShowNotice(row.notice);
    EXPECT_EQ(seen.text, row.shown) << row.notice;
    if (row.logged) {
      ASSERT_EQ(form.Memo().size(), 1u) << row.notice;
      const std::string& line = form.Memo()[0];
      // Only the tail of the log line is compared, whatever stands before it. For "Unknown
      // Error.", 14 characters long, that is the last 15 characters, the space included.
      EXPECT_EQ(line.substr(line.size() - std::strlen(row.notice) - 1),
                std::string(" ") + row.notice);
    } else {
      EXPECT_TRUE(form.Memo().empty()) << row.notice;
    }
  }
  SetMessageBoxLog(nullptr);
}

}  // namespace
}  // namespace haldwick::testing
