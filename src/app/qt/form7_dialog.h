// TForm7, the Information dialog: the application title, a notice line,
// the home page and the author's mail address, each of which the user can
// copy to the clipboard or open through the desktop. GUI thread; shown
// modally by the main window's Info1Click.
#ifndef HALDWICK_APP_QT_FORM7_DIALOG_H_
#define HALDWICK_APP_QT_FORM7_DIALOG_H_

#include <QDialog>
#include <functional>
#include <string>

#include "app/preferences.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace haldwick {

class TForm7 final : public QDialog {
  Q_OBJECT

 public:
  // `open_with_shell` opens a text (an address) through the desktop: the
  // main window's OpenWithShell.
  // `fingerprint` is the POP3 server certificate's SHA-256 fingerprint, or
  // empty when the server has no TLS.
  TForm7(std::function<void(const std::string&)> open_with_shell, QWidget* owner,
         const std::string& fingerprint = "");

  void URL1Click();   // "Copy URL"
  void Open1Click();  // "Open", also a double click on the address
  void E1Click();     // "Copy Mail address"
  void N1Click();     // "Send Mail", also a double click on the address
  void Button2Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const std::string&)> open_with_shell_;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* FingerprintEdit = nullptr;  // read-only, like the addresses
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QPushButton* Button2 = nullptr;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_FORM7_DIALOG_H_
