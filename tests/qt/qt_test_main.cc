// The widget tests run on Qt's offscreen platform, inside the application
// object that haldwick itself uses, with the Qt main-thread glue installed
// once for the whole run (a test's window ends its workers before it goes).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "app/qt/application.h"
#include "app/qt/qt_main_thread.h"

namespace {

QtMessageHandler qt_default_handler = nullptr;

// The offscreen platform says, for every window, what it cannot do (raise,
// size hints, a tray); the rest of Qt's messages still show.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support")) ||
      text.contains(QLatin1String("systemTrayWindowChanged"))) {
    return;
  }
  qt_default_handler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
  qt_default_handler = qInstallMessageHandler(QuietOffscreenNotes);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  }
  ::testing::InitGoogleTest(&argc, argv);
  haldwick::HaldwickApplication app(argc, argv);
  haldwick::QtMainThread main_thread;
  return RUN_ALL_TESTS();
}
