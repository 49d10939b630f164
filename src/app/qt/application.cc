#include "app/qt/application.h"

#include <exception>
#include <string>

#include "platform/notice.h"

namespace haldwick {

HaldwickApplication::HaldwickApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("haldwick"));
  // The window hides in the tray; closing a message box meanwhile must not
  // end the program. The main window ends it when it closes.
  setQuitOnLastWindowClosed(false);
}

bool HaldwickApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  } catch (...) {
    ShowNotice("Unknown Error.");
  }
  return false;
}

}  // namespace haldwick
