// TForm2, the Preferences dialog: the only place where the user edits the
// settings, the URL list and the host list. It is filled from TForm1's
// settings when it is made; OK validates and stores the entries in memory
// (nothing is written to disk here), rebuilds the receive menu, applies
// the receive timer and restarts the POP3 server; Cancel stores nothing.
// GUI thread; shown modally by the main window's Preferences1Click.
#ifndef HALDWICK_APP_QT_FORM2_DIALOG_H_
#define HALDWICK_APP_QT_FORM2_DIALOG_H_

#include <QDialog>

#include "app/preferences.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace haldwick {

class TForm1;

class TForm2 final : public QDialog {
  Q_OBJECT

 public:
  TForm2(TForm1& form, QWidget* owner);

  // The handlers, named after their controls.
  void OKButtonClick();
  // What the controls hold now, for OK and for the road test.
  PreferencesEntries Entries() const;
  void CancelButtonClick();
  void AddButtonClick();
  void DeleteButtonClick();
  void URLListBoxDblClick();
  // Tests the road to the chosen (or typed) URL on a thread of its own and
  // shows what each step found.
  void TestButtonClick();
  void URLEditEnter();
  void URLEditExit();
  void ProxyCheckBoxClick();
  void TimerCheckBoxClick();
  void SecurityRadio1Click();
  void SecurityRadio2Click();
  // A file dialog for a PEM file; the chosen path goes into `edit`.
  void BrowsePemFile(QLineEdit* edit);
  void HostAddButtonClick();
  void HostDeleteButtonClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FillFromSettings();
  void SetHostControlsEnabled(bool enabled);

  TForm1& form_;

  QTabWidget* PageControl1 = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  // "CGI"
  QLineEdit* URLEdit = nullptr;
  QListWidget* URLListBox = nullptr;
  QPushButton* AddButton = nullptr;
  QPushButton* DeleteButton = nullptr;
  QPushButton* TestButton = nullptr;
  // "POP3サーバー"
  QLineEdit* UserEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLineEdit* PortEdit = nullptr;
  // "プロキシ"
  QCheckBox* ProxyCheckBox = nullptr;
  QLineEdit* ProxyEdit = nullptr;
  QLineEdit* ProxyPortEdit = nullptr;
  QLineEdit* ProxyUserEdit = nullptr;
  QLineEdit* ProxyPassEdit = nullptr;
  // "受信チェック"
  QCheckBox* TimerCheckBox = nullptr;
  QLineEdit* TimerEdit = nullptr;
  // "認証コード"
  QLineEdit* CodeEdit = nullptr;
  // "起動"
  QCheckBox* TaskTrayCheckBox = nullptr;
  QComboBox* LanguageBox = nullptr;  // "auto", "ja", "en"
  // "セキュリティ"
  QRadioButton* SecurityRadio1 = nullptr;
  QRadioButton* SecurityRadio2 = nullptr;
  QListWidget* HostListBox = nullptr;
  QPushButton* HostAddButton = nullptr;
  QPushButton* HostDeleteButton = nullptr;
  // "暗号化"
  QCheckBox* TLSCheckBox = nullptr;
  QLineEdit* TLSPortEdit = nullptr;
  QLineEdit* IMAPPortEdit = nullptr;
  QLineEdit* IMAPSPortEdit = nullptr;
  QCheckBox* RequireTLSCheckBox = nullptr;
  QLineEdit* TLSCertEdit = nullptr;
  QPushButton* TLSCertButton = nullptr;
  QLineEdit* TLSKeyEdit = nullptr;
  QPushButton* TLSKeyButton = nullptr;
  QLineEdit* FingerprintEdit = nullptr;  // read-only
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_FORM2_DIALOG_H_
