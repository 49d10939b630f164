#include "app/qt/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <future>
#include <string>
#include <thread>

#include "platform/notice.h"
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

}  // namespace
}  // namespace haldwick::testing
