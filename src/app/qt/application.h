// The application object of haldwick: a QApplication that shows an
// exception leaving an event handler in a message box instead of ending the
// program, as a window framework's own exception display does.
#ifndef HALDWICK_APP_QT_APPLICATION_H_
#define HALDWICK_APP_QT_APPLICATION_H_

#include <QApplication>

namespace haldwick {

class HaldwickApplication final : public QApplication {
 public:
  HaldwickApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_APPLICATION_H_
