#include "app/qt/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/application_title.h"
#include "app/qt/text_codec.h"

namespace haldwick {
namespace {

QPointer<QWidget>& Owner() {
  static QPointer<QWidget> owner;
  return owner;
}

}  // namespace

void SetMessageBoxOwner(QWidget* owner) { Owner() = owner; }

void ShowMessageBox(const std::string& text) {
  QWidget* owner = Owner();
  // A window hidden in the tray would hide its box along with it.
  if (owner != nullptr && !owner->isVisible()) owner = nullptr;
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), ToQString(text),
                  QMessageBox::Ok, owner);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace haldwick
