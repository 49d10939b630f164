// The widget tests run on Qt's offscreen platform, inside the application
// object that haldwick itself uses, with the Qt main-thread glue installed
// once for the whole run (a test's window ends its workers before it goes).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include "app/qt/application.h"
#include "app/qt/qt_main_thread.h"

#if defined(__SANITIZE_THREAD__)
// Debian's Qt libraries are not built with ThreadSanitizer, and their locks
// (futex based) are invisible to it, so it takes Qt's own hand-overs
// between its threads (the image conversion pool, posted events) for
// races. Calls into the C library made from inside Qt are left out; every
// access of our own code is still checked. The second-start test forks the
// real program, which execs at once.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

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
  // The user of the tests is Japanese, whatever the machine's locale: a
  // window with Language=auto speaks Japanese; a test of English says so
  // in the settings.
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  haldwick::QtMainThread main_thread;
  return RUN_ALL_TESTS();
}
