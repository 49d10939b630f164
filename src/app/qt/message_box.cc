#include "app/qt/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <string_view>

#include "app/qt/text_codec.h"
#include "log/log_writer.h"
#include "log/time_stamp.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

QPointer<QWidget>& Owner() {
  static QPointer<QWidget> owner;
  return owner;
}

LogSink*& LogPane() {
  static LogSink* pane = nullptr;
  return pane;
}

struct NoticeText {
  std::string_view english;
  const char* japanese;
};

// The gateway's own English notices, as the window says them. The window's
// other texts are Japanese already.
constexpr NoticeText kJapaneseNotices[] = {
    {"Application Directory Error.", "アプリケーションディレクトリを作成または使用できません。"},
    {"Instance Lock Error.", "二重起動を防ぐロックファイルを作成できません。"},
    {"Unknown Error.", "不明なエラーが発生しました。"},
    {"Signal Error.", "シグナルの受け取りを設定できません。"},
    {"Haldwick.INI Write Error.", "Haldwick.INI に書き込めません。設定は保存されていません。"},
    {"Secret Key Error.", "パスワードを保護する鍵を読み込めません。設定は保存されていません。"},
    {"File Write Error.", "ファイルに書き込めません。"},
};

}  // namespace

const char* JapaneseNotice(std::string_view english) {
  for (const NoticeText& notice : kJapaneseNotices) {
    if (notice.english == english) return notice.japanese;
  }
  return nullptr;
}

void SetMessageBoxOwner(QWidget* owner) { Owner() = owner; }

void SetMessageBoxLog(LogSink* pane) { LogPane() = pane; }

LogSink* MessageBoxLog() { return LogPane(); }

void ShowMessageBox(const std::string& text) {
  QString shown = ToQString(text);
  if (const char* japanese = JapaneseNotice(text)) {
    shown = QString::fromUtf8(japanese);
    // The English text is the one a search or a report finds: it stays in
    // the activity log and on standard error.
    std::fprintf(stderr, "haldwick: %s\n", text.c_str());
    if (LogPane() != nullptr) LogPane()->AppendToMemo(LogTimeStamp() + " " + text);
  }
  QWidget* owner = Owner();
  // A window hidden in the tray would hide its box along with it.
  if (owner != nullptr && !owner->isVisible()) owner = nullptr;
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), shown, QMessageBox::Ok,
                  owner);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace haldwick
