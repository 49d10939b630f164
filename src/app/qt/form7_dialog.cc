/*
 * Builds a small modal dialog of fixed size that shows product details, with addresses in
 * read-only edits so that their text can be selected. The constructor does nearly all the work: it
 * makes the controls, lays them out, wires the signals and only then measures and centres the
 * window. Popup menus and double clicks lead to the same handlers, which either copy through an
 * edit's selection or pass an address to the callback that the caller supplied. The dialog keeps
 * no other state of its own, and its widgets and menus belong to it through Qt parenting.
 */
#include "app/qt/form7_dialog.h"

#include <QAction>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "app/qt/tray_icons.h"
#include "app/qt/ui_font.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

// Lower bounds for the window, not its exact size: the constructor grows past them when the layout
// asks for more.
constexpr int kClientWidth = 306;
constexpr int kClientHeight = 147;
constexpr int kDialogFontPixels = 12;
constexpr int kPictureSize = 32;

// A read-only edit without a frame, on the dialog's own colour: it reads
// like a label but lets the text be selected.
QLineEdit* AddressEdit(const char* name, const char* text, QWidget* parent) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  edit->setFrame(false);
  QPalette colours = edit->palette();
  // All three groups are set, so the field keeps the dialog's colour when the window loses the
  // focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, colours.color(group, QPalette::Button));
  }
  edit->setPalette(colours);
  // The edit now emits customContextMenuRequested instead of opening its own menu, so a caller
  // must connect that signal or set another policy.
  edit->setContextMenuPolicy(Qt::CustomContextMenu);
  // A new QLineEdit has its cursor at the end; moving it to 0 shows the start of a text too long
  // for the field.
  edit->setCursorPosition(0);
  return edit;
}

QAction* AddItem(QMenu* menu, const char* name, const char* caption) {
  QAction* item = menu->addAction(QString::fromUtf8(caption));
  item->setObjectName(QString::fromLatin1(name));
  return item;
}

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

// `open_with_shell` must hold a callable: the handlers call it unchecked, and an empty
// std::function throws.
TForm7::TForm7(std::function<void(const std::string&)> open_with_shell, QWidget* owner,
               const std::string& fingerprint)
    : QDialog(owner), open_with_shell_(std::move(open_with_shell)) {
  setObjectName(QStringLiteral("Form7"));
  setWindowTitle(QStringLiteral("Information"));
  setModal(true);
  // Set before the children are made, because the title font below starts from a copy of what
  // Label1 inherits.
  setFont(GothicFont(kDialogFontPixels));

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  // The #Panel1 selector keeps the border off the picture label inside, which would otherwise
  // inherit it.
  panel->setStyleSheet(QStringLiteral("#Panel1 { border: 1px solid black; }"));
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(2, 2, 2, 2);
  QLabel* Image1 = NamedLabel("Image1", QString(), panel);
  Image1->setPixmap(TrayIcon(TrayNormal).pixmap(kPictureSize, kPictureSize));
  Image1->setFixedSize(kPictureSize, kPictureSize);
  panel_layout->addWidget(Image1);

  Label1 = NamedLabel("Label1", QString::fromUtf8(kApplicationTitle), this);
  QFont title = Label1->font();
  title.setBold(true);
  title.setUnderline(true);
  Label1->setFont(title);
  QLabel* Label3 =
      NamedLabel("Label3", QString::fromUtf8(kInformationNotice), this);

  Edit1 = AddressEdit("Edit1", kHomePageURL, this);
  Edit2 = AddressEdit("Edit2", kAuthorMailAddress, this);
  FingerprintEdit =
      AddressEdit("FingerprintEdit", InformationFingerprint(fingerprint).c_str(), this);
  FingerprintEdit->setContextMenuPolicy(Qt::DefaultContextMenu);  // the edit's own Copy
  Button2 = new QPushButton(QStringLiteral("OK"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setDefault(true);

  auto* head = new QHBoxLayout;
  head->addWidget(panel, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->addWidget(Label1);
  titles->addWidget(Label3);
  head->addLayout(titles, 1);
  auto* addresses = new QGridLayout;
  addresses->addWidget(NamedLabel("Label2", QStringLiteral("URL :"), this), 0, 0);
  addresses->addWidget(Edit1, 0, 1);
  addresses->addWidget(NamedLabel("Label4", QStringLiteral("E-mail : "), this), 1, 0);
  addresses->addWidget(Edit2, 1, 1);
  // The fingerprint on a row of its own, as wide as the dialog: users
  // compare all of it with their client's prompt.
  addresses->addWidget(NamedLabel("Label5", QStringLiteral("POP3 TLS SHA-256 : "), this), 2, 0,
                       1, 2);
  addresses->addWidget(FingerprintEdit, 3, 0, 1, 2);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(Button2);
  foot->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addLayout(addresses);
  layout->addLayout(foot);

  // popup() returns at once, so the menus must outlive the call; as children of the dialog they
  // do.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  connect(AddItem(PopupMenu1, "URL1", "Copy URL"), &QAction::triggered, this, &TForm7::URL1Click);
  connect(AddItem(PopupMenu1, "Open1", "Open"), &QAction::triggered, this, &TForm7::Open1Click);
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  connect(AddItem(PopupMenu2, "E1", "Copy Mail address"), &QAction::triggered, this,
          &TForm7::E1Click);
  connect(AddItem(PopupMenu2, "N1", "Send Mail"), &QAction::triggered, this, &TForm7::N1Click);
  // The signal gives the position in the edit's own coordinates, while popup() expects global
  // ones.
  connect(Edit1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(Edit1->mapToGlobal(at)); });
  connect(Edit2, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(Edit2->mapToGlobal(at)); });
  connect(Button2, &QPushButton::clicked, this, &TForm7::Button2Click);
  // FingerprintEdit gets no filter, so a double click there keeps its usual selecting behaviour.
  Edit1->installEventFilter(this);
  Edit2->installEventFilter(this);

  // The size of the original layout, or more where this system's fonts
  // need it to show the addresses whole.
  for (QLineEdit* edit : {Edit1, Edit2, FingerprintEdit}) {
    // Must precede the sizeHint() call below, which takes these minimums into account. A text 200
    // pixels wide gives a minimum of 208.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->text()) + 8);
  }
  // The larger value wins in each direction: a hint of 340 x 130 becomes 340 x 147.
  setFixedSize(sizeHint().expandedTo(QSize(kClientWidth, kClientHeight)));
  if (QScreen* screen = this->screen()) {
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// copy() takes only the selected text, hence selectAll() first; the address stays selected
// afterwards.
void TForm7::URL1Click() {
  Edit1->selectAll();
  Edit1->copy();
}

void TForm7::Open1Click() { open_with_shell_(kHomePageURL); }

void TForm7::E1Click() {
  Edit2->selectAll();
  Edit2->copy();
}

void TForm7::N1Click() { open_with_shell_(AuthorMailURL()); }

// Ends a modal exec() with the Accepted result.
void TForm7::Button2Click() { accept(); }

// Sees the events of both address edits before they do. Returning true swallows the double click,
// so the edit does not also select a word; everything else goes on to QDialog.
bool TForm7::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick) {
    if (watched == Edit1) {
      Open1Click();
      return true;
    }
    if (watched == Edit2) {
      N1Click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace haldwick
