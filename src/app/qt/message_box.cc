#include "app/qt/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <cstdio>

#include "app/japanese_notice.h"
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

}  // namespace

void SetMessageBoxOwner(QWidget* owner) { Owner() = owner; }

void SetMessageBoxLog(LogSink* pane) { LogPane() = pane; }

LogSink* MessageBoxLog() { return LogPane(); }

void ShowMessageBox(const std::string& text) {
  const QString shown = ToQString(WindowNotice(text, CurrentUiLanguage()));
  if (IsGatewayNotice(text)) {
    // The fixed text is the one a search or a report finds: it stays in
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
