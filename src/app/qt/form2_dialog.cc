/*
 * Builds the preferences dialog and carries values between its controls and the settings held by
 * TForm1. The constructor makes the tabs, fits and centres the window, then fills the controls
 * from the settings, and the handlers keep dependent controls enabled or disabled. OK gathers the
 * controls into a PreferencesEntries, has it stored in the settings and lets TForm1 apply them,
 * while Cancel skips all of that. The connection test gathers the same entries but runs on its own
 * thread with copies, and reports back on the GUI thread.
 */
#include "app/qt/form2_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_receive.h"
#include "app/japanese_notice.h"
#include "app/preferences.h"
#include "app/qt/text_codec.h"
#include "app/qt/ui_font.h"
#include "platform/notice.h"

namespace haldwick {
namespace {

// These are lower bounds, compared separately for width and height with the layout's size hint. A
// hint of 560 by 300 would give a window of 560 by 309.
constexpr int kClientWidth = 499;
constexpr int kClientHeight = 309;
constexpr int kDialogFontPixels = 12;

// Enabled edits and lists take the window colour, disabled ones the colour
// of button faces.
void SetEnabledWithColour(QWidget* control, bool enabled) {
  // The colour comes from the application's palette, not the control's own, because an earlier
  // call has already overwritten Base there and the original colour could not be read back.
  const QPalette system = QApplication::palette();
  const QColor colour = system.color(QPalette::Active, enabled ? QPalette::Base : QPalette::Button);
  QPalette colours = control->palette();
  // All three groups get the same colour, so the choice made here holds whether the window is
  // active, inactive or the control is disabled, and the style's own disabled shade does not show
  // through.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, colour);
  }
  control->setPalette(colours);
  control->setEnabled(enabled);
}

QLabel* NamedLabel(const char* name, const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Returns the pointer in its own type, so that a control can be made, named and assigned to its
// member in one expression.
template <typename T>
T* Named(T* control, const char* name) {
  control->setObjectName(QString::fromLatin1(name));
  return control;
}

QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* button = Named(new QPushButton(caption, parent), name);
  // Only the buttons this dialog names are default: the focus moves none.
  button->setAutoDefault(false);
  return button;
}

// Shows "*" for every character.
void MaskWithStars(QLineEdit* edit) {
  // The mask changes only what is drawn: text() still gives the real characters, which Entries
  // relies on. The style property below takes effect only in this echo mode, and 42 is the
  // character code of "*".
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

QStringList ToQStringList(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list.append(ToQString(line));
  return list;
}

// Keeps the row order, so index i in the result is row i of the list. TestButtonClick depends on
// this when it passes the current row along with these items.
std::vector<std::string> Items(const QListWidget* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(FromQString(list->item(i)->text()));
  return items;
}

// The selected item when the list has one, else null.
QListWidgetItem* SelectedItem(const QListWidget* list) {
  if (list->count() == 0) return nullptr;
  // Asks for the selection and not the current item, since a row can be current without being
  // selected. The item still belongs to the list; a caller that deletes it thereby takes it out of
  // the list.
  const QList<QListWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

}  // namespace

TForm2::TForm2(TForm1& form, QWidget* owner) : QDialog(owner), form_(form) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Preferences"));
  setModal(true);
  setFont(GothicFont(kDialogFontPixels));
  // Has to run before the sizing and the filling: sizeHint measures the layout made here, and
  // FillFromSettings writes to controls that do not exist earlier.
  CreateControls();
  // The size of the original layout, or more where this system's fonts
  // need it: every tab caption stays in sight.
  setFixedSize(sizeHint().expandedTo(QSize(kClientWidth, kClientHeight)));
  // Without a screen the dialog is not moved and its place is left to the window system. The
  // available area leaves out panels and docks, so the centre is that of the usable space.
  if (QScreen* screen = this->screen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  FillFromSettings();
}

void TForm2::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  // With neither scroll buttons nor shortened captions, the tab bar asks for the full width of its
  // captions. That width reaches the constructor through sizeHint and widens the dialog where
  // needed.
  PageControl1->setUsesScrollButtons(false);
  PageControl1->setElideMode(Qt::ElideNone);
  layout->addWidget(PageControl1, 1);

  // "CGI"
  auto* cgi = Named(new QWidget, "TabSheet1");
  auto* cgi_grid = new QGridLayout(cgi);
  URLEdit = Named(new QLineEdit(cgi), "URLEdit");
  URLListBox = Named(new QListWidget(cgi), "URLListBox");
  AddButton = Button("AddButton", tr("追加(&A)"), cgi);
  DeleteButton = Button("DeleteButton", tr("削除(&D)"), cgi);
  TestButton = Button("TestButton", tr("テスト(&T)"), cgi);
  cgi_grid->addWidget(NamedLabel("Label4", tr("CGIのURL"), cgi), 0, 0, 1, 2);
  cgi_grid->addWidget(URLEdit, 1, 0);
  cgi_grid->addWidget(AddButton, 1, 1);
  cgi_grid->addWidget(URLListBox, 2, 0);
  auto* list_buttons = new QVBoxLayout;
  list_buttons->addWidget(DeleteButton);
  list_buttons->addWidget(TestButton);
  list_buttons->addStretch(1);
  cgi_grid->addLayout(list_buttons, 2, 1);
  PageControl1->addTab(cgi, QStringLiteral("CGI"));

  // "POP3サーバー"
  auto* pop3 = Named(new QWidget, "TabSheet2");
  auto* pop3_grid = new QGridLayout(pop3);
  UserEdit = Named(new QLineEdit(pop3), "UserEdit");
  PasswordEdit = Named(new QLineEdit(pop3), "PasswordEdit");
  MaskWithStars(PasswordEdit);
  // No validator is set here or on the other number fields. They accept any text, and a refusal
  // can come only from StorePreferences when OK is pressed.
  PortEdit = Named(new QLineEdit(pop3), "PortEdit");
  pop3_grid->addWidget(NamedLabel("Label1", tr("ユーザ名"), pop3), 0, 0);
  pop3_grid->addWidget(UserEdit, 0, 1);
  pop3_grid->addWidget(NamedLabel("Label2", tr("パスワード"), pop3), 1, 0);
  pop3_grid->addWidget(PasswordEdit, 1, 1);
  pop3_grid->addWidget(NamedLabel("Label3", tr("ポート"), pop3), 2, 0);
  pop3_grid->addWidget(PortEdit, 2, 1);
  IMAPPortEdit = Named(new QLineEdit(pop3), "IMAPPortEdit");
  IMAPSPortEdit = Named(new QLineEdit(pop3), "IMAPSPortEdit");
  pop3_grid->addWidget(NamedLabel("Label15", tr("IMAPポート（0で使用しない）"), pop3), 3, 0);
  pop3_grid->addWidget(IMAPPortEdit, 3, 1);
  pop3_grid->addWidget(NamedLabel("Label16", tr("IMAPSポート（0で使用しない）"), pop3), 4, 0);
  pop3_grid->addWidget(IMAPSPortEdit, 4, 1);
  pop3_grid->setRowStretch(5, 1);
  PageControl1->addTab(pop3, tr("POP3サーバー"));

  // "プロキシ"
  auto* proxy = Named(new QWidget, "TabSheet3");
  auto* proxy_grid = new QGridLayout(proxy);
  ProxyCheckBox =
      Named(new QCheckBox(tr("プロキシサーバーを使用する"), proxy), "ProxyCheckBox");
  ProxyEdit = Named(new QLineEdit(proxy), "ProxyEdit");
  ProxyPortEdit = Named(new QLineEdit(proxy), "ProxyPortEdit");
  ProxyUserEdit = Named(new QLineEdit(proxy), "ProxyUserEdit");
  ProxyPassEdit = Named(new QLineEdit(proxy), "ProxyPassEdit");
  MaskWithStars(ProxyPassEdit);
  proxy_grid->addWidget(ProxyCheckBox, 0, 0, 1, 2);
  proxy_grid->addWidget(NamedLabel("Label5", tr("プロキシサーバー"), proxy), 1, 0);
  proxy_grid->addWidget(ProxyEdit, 1, 1);
  proxy_grid->addWidget(NamedLabel("Label7", tr("ポート"), proxy), 2, 0);
  proxy_grid->addWidget(ProxyPortEdit, 2, 1);
  proxy_grid->addWidget(NamedLabel("ProxyUserLabel", tr("ユーザ名"), proxy), 3, 0);
  proxy_grid->addWidget(ProxyUserEdit, 3, 1);
  proxy_grid->addWidget(NamedLabel("ProxyPassLabel", tr("パスワード"), proxy), 4, 0);
  proxy_grid->addWidget(ProxyPassEdit, 4, 1);
  proxy_grid->setRowStretch(5, 1);
  PageControl1->addTab(proxy, tr("プロキシ"));

  // "受信チェック"
  auto* timer = Named(new QWidget, "TabSheet4");
  auto* timer_grid = new QGridLayout(timer);
  TimerCheckBox =
      Named(new QCheckBox(tr("受信チェックを行う"), timer), "TimerCheckBox");
  TimerEdit = Named(new QLineEdit(timer), "TimerEdit");
  timer_grid->addWidget(TimerCheckBox, 0, 0, 1, 3);
  timer_grid->addWidget(TimerEdit, 1, 0);
  timer_grid->addWidget(NamedLabel("Label8", tr("分ごと"), timer), 1, 1);
  timer_grid->setColumnStretch(2, 1);
  timer_grid->setRowStretch(2, 1);
  PageControl1->addTab(timer, tr("受信チェック"));

  // "認証コード"
  auto* code = Named(new QWidget, "TabSheet5");
  auto* code_layout = new QVBoxLayout(code);
  CodeEdit = Named(new QLineEdit(code), "CodeEdit");
  MaskWithStars(CodeEdit);
  code_layout->addWidget(
      NamedLabel("Label6", tr("スクリプトに記述したものと同じ認証コードを入力して下さい"), code));
  code_layout->addWidget(CodeEdit);
  code_layout->addStretch(1);
  PageControl1->addTab(code, tr("認証コード"));

  // "起動"
  auto* start = Named(new QWidget, "TabSheet6");
  auto* start_layout = new QVBoxLayout(start);
  TaskTrayCheckBox = Named(new QCheckBox(tr("起動時にタスクトレイに格納する"), start),
                           "TaskTrayCheckBox");
  start_layout->addWidget(TaskTrayCheckBox);
  // The order of these items is a contract with LanguageIndex and LanguageAtIndex, which translate
  // between a setting and a row: 0 is automatic, 1 Japanese, 2 English. Adding or moving an item
  // means changing both functions too.
  LanguageBox = Named(new QComboBox(start), "LanguageBox");
  // Each language by its own name, so that a user finds theirs.
  LanguageBox->addItems({tr("自動（システムに合わせる）"), QStringLiteral("日本語"),
                         QStringLiteral("English")});
  auto* language_row = new QHBoxLayout;
  language_row->addWidget(NamedLabel("Label14", tr("言語（次回の起動から）"), start));
  language_row->addWidget(LanguageBox);
  language_row->addStretch(1);
  start_layout->addLayout(language_row);
  start_layout->addStretch(1);
  PageControl1->addTab(start, tr("起動"));

  // "セキュリティ"
  auto* security = Named(new QWidget, "TabSheet7");
  auto* security_grid = new QGridLayout(security);
  // Both radio buttons have the same parent, which makes Qt treat them as one exclusive group:
  // checking one clears the other. Entries reads only the first and takes the second to be its
  // opposite, so they must stay siblings.
  SecurityRadio1 =
      Named(new QRadioButton(tr("localhostのみ接続を許可する（推奨）"), security),
            "SecurityRadio1");
  SecurityRadio2 =
      Named(new QRadioButton(tr("以下のホストのみ接続を許可する"), security),
            "SecurityRadio2");
  HostListBox = Named(new QListWidget(security), "HostListBox");
  HostAddButton = Button("HostAddButton", tr("追加(&A)"), security);
  HostDeleteButton = Button("HostDeleteButton", tr("削除(&D)"), security);
  auto* host_buttons = new QVBoxLayout;
  host_buttons->addWidget(HostAddButton);
  host_buttons->addWidget(HostDeleteButton);
  host_buttons->addStretch(1);
  security_grid->addWidget(SecurityRadio1, 0, 0, 1, 2);
  security_grid->addWidget(SecurityRadio2, 1, 0, 1, 2);
  security_grid->addWidget(HostListBox, 2, 0);
  security_grid->addLayout(host_buttons, 2, 1);
  PageControl1->addTab(security, tr("セキュリティ"));

  // "暗号化": TLS of the POP3 server.
  auto* tls = Named(new QWidget, "TabSheet8");
  auto* tls_grid = new QGridLayout(tls);
  TLSCheckBox = Named(new QCheckBox(tr("STLSで暗号化を許可する"), tls), "TLSCheckBox");
  TLSPortEdit = Named(new QLineEdit(tls), "TLSPortEdit");
  RequireTLSCheckBox = Named(
      new QCheckBox(tr("ローカル以外からの接続には暗号化を必須にする"), tls),
      "RequireTLSCheckBox");
  TLSCertEdit = Named(new QLineEdit(tls), "TLSCertEdit");
  TLSCertButton = Button("TLSCertButton", tr("参照(&B)..."), tls);
  TLSKeyEdit = Named(new QLineEdit(tls), "TLSKeyEdit");
  TLSKeyButton = Button("TLSKeyButton", tr("参照(&R)..."), tls);
  FingerprintEdit = Named(new QLineEdit(tls), "FingerprintEdit");
  // Read-only instead of disabled, so the fingerprint can still be selected and copied. It is for
  // display and Entries does not read it back.
  FingerprintEdit->setReadOnly(true);
  tls_grid->addWidget(TLSCheckBox, 0, 0, 1, 3);
  tls_grid->addWidget(NamedLabel("Label9", tr("POP3Sポート（0で使用しない）"), tls), 1, 0);
  tls_grid->addWidget(TLSPortEdit, 1, 1);
  tls_grid->addWidget(RequireTLSCheckBox, 2, 0, 1, 3);
  tls_grid->addWidget(NamedLabel("Label10", tr("証明書ファイル"), tls), 3, 0);
  tls_grid->addWidget(TLSCertEdit, 3, 1);
  tls_grid->addWidget(TLSCertButton, 3, 2);
  tls_grid->addWidget(NamedLabel("Label11", tr("秘密鍵ファイル"), tls), 4, 0);
  tls_grid->addWidget(TLSKeyEdit, 4, 1);
  tls_grid->addWidget(TLSKeyButton, 4, 2);
  tls_grid->addWidget(
      NamedLabel("Label12", tr("空欄のときは自動作成した証明書を使います"), tls), 5, 0, 1, 3);
  tls_grid->addWidget(NamedLabel("Label13", tr("フィンガープリント（SHA-256）"), tls), 6, 0, 1, 3);
  tls_grid->addWidget(FingerprintEdit, 7, 0, 1, 3);
  tls_grid->setRowStretch(8, 1);
  PageControl1->addTab(tls, tr("暗号化"));

  auto* buttons = new QHBoxLayout;
  OKButton = Button("OKButton", QStringLiteral("OK"), this);
  CancelButton = Button("CancelButton", tr("キャンセル"), this);
  // Makes Enter press OK from the start. The default moves to AddButton only while the URL field
  // has the focus.
  OKButton->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);

  connect(OKButton, &QPushButton::clicked, this, &TForm2::OKButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &TForm2::CancelButtonClick);
  connect(AddButton, &QPushButton::clicked, this, &TForm2::AddButtonClick);
  connect(DeleteButton, &QPushButton::clicked, this, &TForm2::DeleteButtonClick);
  connect(TestButton, &QPushButton::clicked, this, &TForm2::TestButtonClick);
  connect(URLListBox, &QListWidget::itemDoubleClicked, this, &TForm2::URLListBoxDblClick);
  // The check boxes use toggled, which also fires when code changes the state, but not when
  // setChecked leaves it as it was.
  connect(ProxyCheckBox, &QCheckBox::toggled, this, &TForm2::ProxyCheckBoxClick);
  connect(TimerCheckBox, &QCheckBox::toggled, this, &TForm2::TimerCheckBoxClick);
  // The radio buttons use clicked, which fires for the user's action and not for setChecked.
  // Filling the dialog therefore has to set the state of the host controls itself.
  connect(SecurityRadio1, &QRadioButton::clicked, this, &TForm2::SecurityRadio1Click);
  connect(SecurityRadio2, &QRadioButton::clicked, this, &TForm2::SecurityRadio2Click);
  connect(HostAddButton, &QPushButton::clicked, this, &TForm2::HostAddButtonClick);
  connect(HostDeleteButton, &QPushButton::clicked, this, &TForm2::HostDeleteButtonClick);
  // The lambda supplies the field to fill, so one handler serves both file buttons.
  connect(TLSCertButton, &QPushButton::clicked, this, [this] { BrowsePemFile(TLSCertEdit); });
  connect(TLSKeyButton, &QPushButton::clicked, this, [this] { BrowsePemFile(TLSKeyEdit); });
  // The line edit has no signal for gaining the focus, so eventFilter watches for it. This is the
  // only widget the filter is installed on.
  URLEdit->installEventFilter(this);
}

// The counterpart of Entries: a new setting needs a line in both, or it is lost on the way in or
// out. It expects freshly made controls, because addItems appends and a second run would double
// the rows of both lists.
void TForm2::FillFromSettings() {
  const PreferencesEntries e =
      PreferencesFromSettings(form_.settings, form_.pop3CertificateFingerprint);
  UserEdit->setText(ToQString(e.UserEdit));
  PasswordEdit->setText(ToQString(e.PasswordEdit));
  PortEdit->setText(ToQString(e.PortEdit));
  ProxyEdit->setText(ToQString(e.ProxyEdit));
  ProxyPortEdit->setText(ToQString(e.ProxyPortEdit));
  ProxyUserEdit->setText(ToQString(e.ProxyUserEdit));
  ProxyPassEdit->setText(ToQString(e.ProxyPassEdit));
  TimerEdit->setText(ToQString(e.TimerEdit));
  ProxyCheckBox->setChecked(e.ProxyCheckBox);
  // Called directly because toggled stays silent when the box already has the wanted state. A new
  // box is unchecked, so with the proxy off setChecked(false) emits nothing and the edits would
  // stay enabled. The timer box below is handled the same way for the same reason.
  ProxyCheckBoxClick();
  URLListBox->addItems(ToQStringList(e.URLListBox));
  TimerCheckBox->setChecked(e.TimerCheckBox);
  TimerCheckBoxClick();
  CodeEdit->setText(ToQString(e.CodeEdit));
  TaskTrayCheckBox->setChecked(e.TaskTrayCheckBox);
  LanguageBox->setCurrentIndex(LanguageIndex(e.LanguageBox));
  if (e.SecurityRadio1) {
    SecurityRadio1->setChecked(true);
  } else {
    SecurityRadio2->setChecked(true);
  }
  // Needed because setChecked does not emit clicked, so neither radio handler has run at this
  // point.
  SetHostControlsEnabled(EnabledControls(e).hosts);
  HostListBox->addItems(ToQStringList(e.HostListBox));
  TLSCheckBox->setChecked(e.TLSCheckBox);
  TLSPortEdit->setText(ToQString(e.TLSPortEdit));
  IMAPPortEdit->setText(ToQString(e.IMAPPortEdit));
  IMAPSPortEdit->setText(ToQString(e.IMAPSPortEdit));
  RequireTLSCheckBox->setChecked(e.RequireTLSCheckBox);
  TLSCertEdit->setText(ToQString(e.TLSCertEdit));
  TLSKeyEdit->setText(ToQString(e.TLSKeyEdit));
  FingerprintEdit->setText(ToQString(e.FingerprintEdit));
  // setText leaves the cursor at the end, which would scroll a long fingerprint to its tail; this
  // shows its beginning.
  FingerprintEdit->setCursorPosition(0);
  PageControl1->setCurrentIndex(0);
}

// Tests a URL with the entries as they stand, without storing them. The GUI thread picks the URL
// and prepares the copies, a worker thread runs TestURL, and the finished signal brings the
// collected lines back to a message box.
void TForm2::TestButtonClick() {
  // currentRow is -1 when the list has no current row, so RoadTestURL has to cope with that. The
  // text of the URL field is passed as well, and an empty result means there is nothing to test.
  const std::string url = RoadTestURL(Items(URLListBox), URLListBox->currentRow(),
                                      FromQString(URLEdit->text()));
  if (url.empty()) {
    QMessageBox::information(
        this, QString::fromStdString(WindowNotice(kRoadTestCaption, CurrentUiLanguage())),
        QString::fromStdString(WindowNotice(kRoadTestNoURL, CurrentUiLanguage())));
    return;
  }
  const Settings settings = RoadTestSettings(Entries(), form_.settings);
  const std::string app_dir = form_.appDir;
  // Shared by the worker and the finished handler, so the text lives as long as either needs it,
  // even if the dialog is gone first. It needs no lock: the worker alone writes it, and it is read
  // only after the thread has finished.
  auto lines = std::make_shared<std::string>();
  // Keeps a second test from starting while one runs; the finished handler enables the button
  // again.
  TestButton->setEnabled(false);
  // The window stays alive while the test waits for the network; the
  // thread holds copies only, and its answer is shown if the dialog is
  // still open.
  QThread* thread = QThread::create([settings, app_dir, url, lines] {
    // Each reported line gets its own line break, so "a" and "b" become "a\nb\n" and show as two
    // lines in the box.
    TestURL(url, settings, app_dir, [&](const std::string& line) { *lines += line + "\n"; });
  });
  // The thread object has no parent, so closing the dialog does not destroy it while it runs. It
  // removes itself through this connection instead.
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // Passing the dialog as context does two things: the handler runs on the GUI thread, where
  // widgets may be used, and Qt drops the connection when the dialog is destroyed, so a late
  // result cannot reach a dead window.
  connect(thread, &QThread::finished, this, [this, lines] {
    TestButton->setEnabled(true);
    QMessageBox box(QMessageBox::Information,
                    QString::fromStdString(WindowNotice(kRoadTestCaption, CurrentUiLanguage())),
                    QString::fromUtf8(lines->c_str()), QMessageBox::Ok, this);
    box.setObjectName("RoadTestBox");
    box.exec();
  });
  // Started last, after both connections are in place, so that even a very short test cannot
  // finish unnoticed.
  thread->start();
}

// Reads the controls as they are, with no checks, including fields that are disabled at the
// moment. Both OK and the connection test start from this snapshot.
PreferencesEntries TForm2::Entries() const {
  PreferencesEntries e;
  e.URLListBox = Items(URLListBox);
  e.UserEdit = FromQString(UserEdit->text());
  e.PasswordEdit = FromQString(PasswordEdit->text());
  e.PortEdit = FromQString(PortEdit->text());
  e.ProxyCheckBox = ProxyCheckBox->isChecked();
  e.ProxyEdit = FromQString(ProxyEdit->text());
  e.ProxyPortEdit = FromQString(ProxyPortEdit->text());
  e.ProxyUserEdit = FromQString(ProxyUserEdit->text());
  e.ProxyPassEdit = FromQString(ProxyPassEdit->text());
  e.TimerCheckBox = TimerCheckBox->isChecked();
  e.TimerEdit = FromQString(TimerEdit->text());
  e.CodeEdit = FromQString(CodeEdit->text());
  e.TaskTrayCheckBox = TaskTrayCheckBox->isChecked();
  e.LanguageBox = LanguageAtIndex(LanguageBox->currentIndex());
  e.SecurityRadio1 = SecurityRadio1->isChecked();
  e.HostListBox = Items(HostListBox);
  e.TLSCheckBox = TLSCheckBox->isChecked();
  e.TLSPortEdit = FromQString(TLSPortEdit->text());
  e.IMAPPortEdit = FromQString(IMAPPortEdit->text());
  e.IMAPSPortEdit = FromQString(IMAPSPortEdit->text());
  e.RequireTLSCheckBox = RequireTLSCheckBox->isChecked();
  e.TLSCertEdit = FromQString(TLSCertEdit->text());
  e.TLSKeyEdit = FromQString(TLSKeyEdit->text());
  return e;
}

void TForm2::OKButtonClick() {
  PreferencesEntries e = Entries();
  const std::optional<std::string> refused = StorePreferences(e, form_.settings);
  // Read back before the refusal is looked at, so the field shows the value StorePreferences left
  // in the entries in either case. This is why e is not const.
  TimerEdit->setText(ToQString(e.TimerEdit));
  if (refused) {
    // The dialog stays open with the user's entries in place, and ApplySettings is not reached, so
    // they can be corrected and OK pressed again.
    ShowNotice(*refused);
    return;
  }
  // Follows the store because ApplySettings takes no values from here: they have to be in
  // form_.settings first.
  form_.ApplySettings();
  accept();
}

void TForm2::CancelButtonClick() { reject(); }

void TForm2::BrowsePemFile(QLineEdit* edit) {
  // The path already in the field is the starting point of the file dialog. Cancelling returns an
  // empty string, and the field then keeps its text.
  const QString chosen = QFileDialog::getOpenFileName(
      this, tr("PEMファイル"), edit->text(),
      tr("PEM (*.pem *.crt *.key);;すべてのファイル (*)"));
  if (!chosen.isEmpty()) edit->setText(chosen);
}

// Appends the text as typed and leaves the field filled. The list is not searched first, so the
// same URL can be added twice.
void TForm2::AddButtonClick() {
  if (URLEdit->text().isEmpty()) return;
  URLListBox->addItem(URLEdit->text());
}

void TForm2::DeleteButtonClick() {
  // Destroying a QListWidgetItem also removes its row from the list, so no further call is needed.
  // With nothing selected the click has no effect.
  if (QListWidgetItem* item = SelectedItem(URLListBox)) delete item;
}

// Copies the entry into the field and leaves the list row alone. To change a URL, the user edits
// the copy, adds it and deletes the old row.
void TForm2::URLListBoxDblClick() {
  if (QListWidgetItem* item = SelectedItem(URLListBox)) URLEdit->setText(item->text());
}

// Called by eventFilter when the URL field gains the focus, and undone by URLEditExit when it
// loses it. The two must stay a pair, or Enter in the other fields would add a URL instead of
// confirming the dialog.
void TForm2::URLEditEnter() {
  // Enter in the URL field adds the URL instead of closing the dialog.
  OKButton->setDefault(false);
  AddButton->setDefault(true);
}

void TForm2::URLEditExit() {
  AddButton->setDefault(false);
  OKButton->setDefault(true);
}

// Reads the box itself and takes no argument, so it works both as the toggled handler and as a
// direct call while the dialog is filled. Disabled edits keep their text, so switching the proxy
// off and on again loses nothing.
void TForm2::ProxyCheckBoxClick() {
  const bool on = ProxyCheckBox->isChecked();
  SetEnabledWithColour(ProxyEdit, on);
  SetEnabledWithColour(ProxyPortEdit, on);
  SetEnabledWithColour(ProxyUserEdit, on);
  SetEnabledWithColour(ProxyPassEdit, on);
}

void TForm2::TimerCheckBoxClick() { SetEnabledWithColour(TimerEdit, TimerCheckBox->isChecked()); }

void TForm2::SecurityRadio1Click() { SetHostControlsEnabled(false); }

void TForm2::SecurityRadio2Click() { SetHostControlsEnabled(true); }

// The only place that switches the host controls, shared by both radio handlers and the filling.
// The rows stay in the list while it is disabled, and Entries still returns them.
void TForm2::SetHostControlsEnabled(bool enabled) {
  SetEnabledWithColour(HostListBox, enabled);
  HostAddButton->setEnabled(enabled);
  HostDeleteButton->setEnabled(enabled);
}

void TForm2::HostAddButtonClick() {
  // getText gives an empty string both for a cancelled dialog and for an empty entry; only this
  // flag tells them apart.
  bool confirmed = false;
  const QString host =
      QInputDialog::getText(this, QStringLiteral("Hosts.allow"), QStringLiteral("Enter Host Name"),
                            QLineEdit::Normal, QString(), &confirmed);
  // An empty entry is taken too: the user confirmed it.
  if (confirmed) HostListBox->addItem(host);
}

void TForm2::HostDeleteButtonClick() {
  if (QListWidgetItem* item = SelectedItem(HostListBox)) delete item;
}

// Watches the focus changes without consuming them. The event always goes on to the base class,
// because returning true here would keep the URL field from handling its own focus and it could
// not be edited normally.
bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == URLEdit) {
    if (event->type() == QEvent::FocusIn) URLEditEnter();
    if (event->type() == QEvent::FocusOut) URLEditExit();
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace haldwick
