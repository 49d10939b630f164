/*
 * Builds the Qt main window around a TForm1, which holds the state, while this code displays it
 * and passes the user's actions on. Menu items and the two timers call into form_; its changes
 * come back through the FormView methods at the end, which copy them into the controls. Closing is
 * decided by close_, which calls the window back through the CloseHost methods; once ViewClosed
 * holds, timer ticks and requests to show the window are ignored. The constructor's order matters:
 * language, controls, view, settings, placement, and the workers last.
 */
#include "app/qt/form1_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QStatusBar>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <exception>
#include <utility>

#include "app/preferences.h"
#include "app/settings.h"
#include "app/qt/form2_dialog.h"
#include "app/qt/form7_dialog.h"
#include "app/qt/log_pane.h"
#include "app/qt/message_box.h"
#include "app/qt/text_codec.h"
#include "app/qt/tray_icons.h"
#include "app/qt/ui_font.h"
#include "platform/notice.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

// The status bar's first two panels; the last one takes the rest of the bar.
constexpr int kPanel0Width = 80;
constexpr int kPanel1Width = 120;
constexpr int kPanel2MinWidth = 50;
constexpr int kWindowFontPixels = 12;

QFont WindowFont() { return GothicFont(kWindowFontPixels); }

// Qt numbers the digit keys in sequence, so 3 gives Ctrl+3; `digit` must lie between 0 and 9.
QKeySequence CtrlDigit(int digit) {
  return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_0 + digit)));
}

// Six menus with the window's 12-pixel captions fill 435 pixels only when
// the style adds nothing between and around them; each item keeps its own
// padding. Otherwise the last menu would hide behind Qt's overflow arrow.
class CompactMenuBarStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    // Just these two measures change; the others come from the base style, so the bar otherwise
    // keeps the desktop's look.
    if (metric == PM_MenuBarItemSpacing || metric == PM_MenuBarHMargin) return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// How long a notice of new mail stays, where the desktop lets us choose.
constexpr int kNewMailNoticeMs = 10000;

// A freedesktop notification. No reply is awaited: a desktop without the
// service, or without a session bus, simply shows nothing.
void SendDesktopNotification(const QString& title, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // D-Bus matches a call by its argument types, so order and types must stay as they are: the 0
  // has to be an unsigned integer, and the empty list and map have to be sent. That 0 asks for a
  // new notification instead of replacing an earlier one.
  call << QStringLiteral("haldwick") << 0u << QStringLiteral("haldwick") << title << text
       << QStringList() << QVariantMap() << kNewMailNoticeMs;
  bus.send(call);
}

// Wayland lets no window learn or choose its position.
bool PlatformKnowsWindowPosition() {
  // A prefix test, because Qt's Wayland plugins have several names, "wayland-egl" among them.
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

}  // namespace

// Shows a std::exception from `handler` as a notice and carries on. The constructor starts the
// workers through it: an exception leaving the constructor would undo the whole window, whereas
// this way the window stays and the user can read the reason.
template <typename F>
void Form1Window::Guarded(F handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  }
}

// Leaves a window that is either shown or in the tray, with its workers started. close_ is built
// on *form_, so form_ must be initialised before it. A tray_available in the options overrides
// what the desktop reports.
Form1Window::Form1Window(const std::string& app_dir, Options options)
    : form_(std::make_unique<TForm1>(app_dir)),
      close_(*form_, *this),
      tray_available_(options.tray_available.value_or(QSystemTrayIcon::isSystemTrayAvailable())),
      notify_new_mail_(std::move(options.notify_new_mail)) {
  form_->timings = options.timings;
  // The captions are made in the chosen language, before the settings load.
  UseWindowLanguage(ReadLanguageSetting(app_dir));
  // The log and the owner of message boxes are set ahead of everything below that may show a
  // notice; the destructor takes the log back.
  SetMessageBoxLog(form_.get());
  SetMessageBoxOwner(this);
  // The two timers stop on different conditions: receiving ticks ask ReceiveTicksMayRun, while
  // POP3STimer ticks go on until the view is closed.
  Timer.SetOnTimer([this] {
    if (close_.ReceiveTicksMayRun()) form_->TimerTimer();
  });
  POP3STimer.SetOnTimer([this] {
    if (!close_.ViewClosed()) form_->POP3STimerTimer();
  });

  CreateControls();  // the log pane comes without word wrap
  // The FormView methods write straight into the controls, so the controls must exist before the
  // view is attached. What form_ held until now is copied by ShowFormState.
  form_->SetView(this);
  ShowFormState();  // among it the normal icon, for the window and the application
  // Minimising hides to the tray: changeEvent.
  setWindowTitle(QString::fromUtf8(kApplicationTitle));

  // Comes after SetView, so that state changed by the loading reaches the controls, and before
  // ApplyPlacement, which takes the bounds from form_.
  LoadFormState(*form_);
  ApplyPlacement();

  if (form_->settings.TaskTray && tray_available_) {
    // "Start in the tray": the window stays hidden until the user asks for it.
    HideToTray();
  } else {
    // Also the first showing of the window. A start in the tray without a tray on the desktop ends
    // up here too, as the window could not be reached otherwise.
    RestoreFromTray();
  }

  Guarded([this] { StartFormWorkers(*form_); });
}

Form1Window::~Form1Window() {
  // form_ is still alive while this body runs and must not call into a window that is being taken
  // down. The timers go off for the same reason: their callbacks capture `this`.
  form_->SetView(nullptr);
  Timer.SetEnabled(false);
  POP3STimer.SetEnabled(false);
  // Cleared only while it is still this form's, so that a log set by someone else meanwhile stays.
  if (MessageBoxLog() == form_.get()) SetMessageBoxLog(nullptr);
}

// Creates menus, log pane, status panels and tray icon, and connects them. Runs once, before the
// view is attached and before ApplyPlacement and HideToTray, which rely on what it creates.
void Form1Window::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setFont(WindowFont());

  QMenuBar* MainMenu = menuBar();
  MainMenu->setObjectName(QStringLiteral("MainMenu"));
  auto* menu_bar_style = new CompactMenuBarStyle;
  // setStyle does not take ownership, so the menu bar is made the parent and deletes the style
  // with itself.
  menu_bar_style->setParent(MainMenu);
  MainMenu->setStyle(menu_bar_style);

  FileMenu = MainMenu->addMenu(tr("ファイル(&F)"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  Clear1 = AddMenuItem(FileMenu, "Clear1", tr("ログをクリア(&C)"), QKeySequence(Qt::Key_F4));
  FileMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
  ExitMenu = AddMenuItem(FileMenu, "ExitMenu", tr("終了(&X)"), QKeySequence(Qt::Key_F1));

  ReceiveMenu = MainMenu->addMenu(tr("メール受信(&M)"));
  ReceiveMenu->setObjectName(QStringLiteral("ReceiveMenu"));
  KA1 = AddMenuItem(ReceiveMenu, "KA1", tr("全て受信(&A)"), QKeySequence(Qt::Key_F10));
  N2 = ReceiveMenu->addSeparator();
  N2->setObjectName(QStringLiteral("N2"));

  KP1 = MainMenu->addMenu(tr("受信中止(&P)"));
  KP1->setObjectName(QStringLiteral("KP1"));
  Stop = AddMenuItem(KP1, "Stop", tr("受信を中断する"), QKeySequence(Qt::Key_Escape));

  KPOP31 = MainMenu->addMenu(tr("POP&3サーバー"));
  KPOP31->setObjectName(QStringLiteral("KPOP31"));
  StartPOP3S1 = AddMenuItem(KPOP31, "StartPOP3S1", tr("起動(&S)"), QKeySequence(Qt::Key_F6));
  StopPOP3S1 = AddMenuItem(KPOP31, "StopPOP3S1", tr("停止(&P)"),
                           QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_F6)));

  Show1 = MainMenu->addMenu(tr("表示(&V)"));
  Show1->setObjectName(QStringLiteral("Show1"));
  KT1 = AddMenuItem(Show1, "KT1", tr("タスクトレイに格納(&T)"),
                    QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_T)));

  O1 = MainMenu->addMenu(tr("その他(&O)"));
  O1->setObjectName(QStringLiteral("O1"));
  Preferences1 = AddMenuItem(O1, "Preferences1", tr("設定(&P)"), QKeySequence(Qt::Key_F8));
  O1->addSeparator()->setObjectName(QStringLiteral("N3"));
  Info1 = AddMenuItem(O1, "Info1", tr("情報(&I)"));

  connect(Clear1, &QAction::triggered, this, [this] { form_->ClearMemo(); });
  // Ends in closeEvent like the window's close button, so that an exit from the menu passes the
  // same checks in close_.
  connect(ExitMenu, &QAction::triggered, this, &QWidget::close);
  // Receiving everything by hand does the same work as a tick of the receive timer.
  connect(KA1, &QAction::triggered, this, [this] { form_->TimerTimer(); });
  connect(Stop, &QAction::triggered, this, [this] { form_->StopReceiving(); });
  connect(StartPOP3S1, &QAction::triggered, this, [this] { form_->StartPOP3Server(); });
  connect(StopPOP3S1, &QAction::triggered, this, [this] { form_->StopPOP3Server(); });
  connect(KT1, &QAction::triggered, this, &Form1Window::HideToTray);
  connect(Preferences1, &QAction::triggered, this, &Form1Window::Preferences1Click);
  connect(Info1, &QAction::triggered, this, &Form1Window::Info1Click);

  Memo = new LogPane(this);
  // Replaces the text control's built-in context menu with a signal, which ShowLogMenu answers
  // with PopupMenu2.
  Memo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo, &QWidget::customContextMenuRequested, this, &Form1Window::ShowLogMenu);
  setCentralWidget(Memo);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  QAction* KC1 = AddMenuItem(PopupMenu2, "KC1", tr("コピー(&C)"));
  QAction* K3 = AddMenuItem(PopupMenu2, "K3", tr("全てコピー(&A)"));
  PopupMenu2->addSeparator()->setObjectName(QStringLiteral("N5"));
  QAction* KL1 = AddMenuItem(PopupMenu2, "KL1", tr("クリア(&L)"));
  connect(KC1, &QAction::triggered, Memo, &QPlainTextEdit::copy);
  connect(K3, &QAction::triggered, this, [this] {
    // copy takes the selection, so everything is selected first and stays selected afterwards.
    Memo->selectAll();
    Memo->copy();
  });
  connect(KL1, &QAction::triggered, this, [this] { form_->ClearMemo(); });

  QStatusBar* StatusBar = statusBar();
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  // The lines below the loop use panels 0 to 2, so kStatusPanelCount must not be less than 3.
  for (int i = 0; i < kStatusPanelCount; ++i) {
    auto* panel = new QLabel(StatusBar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i] = panel;
  }
  panels_[0]->setFixedWidth(kPanel0Width);
  panels_[1]->setFixedWidth(kPanel1Width);
  panels_[2]->setMinimumWidth(kPanel2MinWidth);
  StatusBar->addWidget(panels_[0]);
  StatusBar->addWidget(panels_[1]);
  StatusBar->addWidget(panels_[2], 1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* K1 = AddMenuItem(PopupMenu1, "K1", tr("タスクトレイから出す(&T)"));
  QAction* K2 = AddMenuItem(PopupMenu1, "K2", tr("設定(&P)"));
  PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N4"));
  QAction* Exit1 = AddMenuItem(PopupMenu1, "Exit1", tr("終了(&X)"));
  connect(K1, &QAction::triggered, this, &Form1Window::RestoreFromTray);
  connect(K2, &QAction::triggered, this, &Form1Window::Preferences1Click);
  connect(Exit1, &QAction::triggered, this, &QWidget::close);

  // Created without being shown. HideToTray shows it and RestoreFromTray hides it, and
  // ReadPlacement and NewMailStored take its visibility as a sign of where the window is.
  tray_ = new QSystemTrayIcon(this);
  tray_->setObjectName(QStringLiteral("TrayIcon"));
  tray_->setContextMenu(PopupMenu1);
  connect(tray_, &QSystemTrayIcon::activated, this, &Form1Window::TrayMessage);
}

QAction* Form1Window::AddMenuItem(QMenu* menu, const char* name, const QString& caption,
                                  const QKeySequence& shortcut) {
  // addAction makes the menu the item's owner, so the pointers kept in the window need no delete.
  QAction* item = menu->addAction(caption);
  item->setObjectName(QString::fromLatin1(name));
  if (!shortcut.isEmpty()) item->setShortcut(shortcut);
  return item;
}

void Form1Window::ApplyPlacement() {
  const WindowPlacement& placement = form_->windowPlacement;
  move(placement.Left, placement.Top);
  resize(placement.Width, placement.Height);
  // Set by hand because RememberNormalBounds skips a hidden window, which this still is during
  // construction. A program started in the tray and closed from there would otherwise have no
  // bounds to save.
  normal_bounds_ = QRect(placement.Left, placement.Top, placement.Width, placement.Height);
  // Added after the bounds, so that leaving the maximised state returns to them.
  if (placement.WindowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void Form1Window::ReadPlacement() {
  WindowPlacement& placement = form_->windowPlacement;
  // Hidden in the tray, the window is in its normal state for the user,
  // even when minimising put it there: its last normal bounds are saved.
  const bool in_tray = tray_->isVisible() && !isVisible();
  placement.WindowMaximized = isMaximized();
  placement.minimized = isMinimized() && !in_tray;
  if (placement.WindowMaximized || placement.minimized) return;  // the saved bounds stay
  // x() and y() include the window frame, width() and height() do not, which is just what move()
  // and resize() expect in ApplyPlacement. Mixing in geometry() would shift the window by its
  // frame at each start.
  const QRect bounds = in_tray ? normal_bounds_ : QRect(x(), y(), width(), height());
  // Where the position is unknown the loaded one is kept, instead of being overwritten with a
  // meaningless one.
  if (PlatformKnowsWindowPosition()) {
    placement.Left = bounds.x();
    placement.Top = bounds.y();
  }
  placement.Width = bounds.width();
  placement.Height = bounds.height();
}

void Form1Window::RememberNormalBounds() {
  // Accepts the plain state alone: the bounds of a maximised, minimised or full-screen window are
  // not those to return to.
  if (isVisible() && windowState() == Qt::WindowNoState) {
    normal_bounds_ = QRect(x(), y(), width(), height());
  }
}

void Form1Window::UpdateTrayToolTip() {
  QString tip = ToQString(tray_tip_);
  const QString count = ToQString(form_->StatusPanel(1)).trimmed();
  // A blank count adds no second line. With " 3 " in panel 1 the tooltip is the tip, a line break
  // and "3".
  if (!count.isEmpty()) tip += QStringLiteral("\n") + count;
  tray_->setToolTip(tip);
}

void Form1Window::NotifyNewMail(NoticeChannel channel, const QString& title, const QString& text) {
  if (channel == NoticeChannel::kTrayBalloon) {
    tray_->showMessage(title, text, QSystemTrayIcon::Information, kNewMailNoticeMs);
  } else {
    SendDesktopNotification(title, text);
  }
}

// Brings the controls in line with form_ by calling the FormView methods once for the state as it
// is now, so that the first display and later changes share the same code.
void Form1Window::ShowFormState() {
  for (int i = 0; i < kStatusPanelCount; ++i) StatusPanelChanged(i, form_->StatusPanel(i));
  for (MenuItem item :
       {MenuItem::ReceiveMenu, MenuItem::Stop, MenuItem::StartPOP3S1, MenuItem::StopPOP3S1}) {
    MenuEnabledChanged(item, form_->MenuEnabled(item));
  }
  TimerChanged(FormTimer::Timer, form_->Timer(FormTimer::Timer));
  TimerChanged(FormTimer::POP3STimer, form_->Timer(FormTimer::POP3STimer));
  TrayIconChanged(form_->trayIconData);
  ReceiveMenuChanged(form_->ReceiveMenuItems());
  // Cleared before the lines are appended, or those already in the pane would appear twice.
  LogCleared();
  LogLinesAppended(form_->Memo());
}

void Form1Window::ShowLogMenu(const QPoint& at) { PopupMenu2->popup(Memo->mapToGlobal(at)); }

// --- Operations ---

void Form1Window::HideToTray() {
  if (!tray_available_) {
    // Nowhere to come back from: minimising is all that hiding can mean.
    if (!isMinimized()) showMinimized();
    return;
  }
  hide();
  tray_->show();
}

void Form1Window::RestoreFromTray() {
  if (close_.ViewClosed()) return;  // a second start that comes while this one ends
  // Removes the minimised flag alone, so a window that was maximised before comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  tray_->hide();
}

// Shows the window as RestoreFromTray does but leaves the tray icon as it is.
void Form1Window::ComeForward() {
  if (close_.ViewClosed()) return;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void Form1Window::TrayMessage(QSystemTrayIcon::ActivationReason reason) {
  // Trigger is the plain click. Other activations, such as the request for the context menu, must
  // not toggle the window.
  if (reason != QSystemTrayIcon::Trigger) return;
  // Clicking the tray makes the panel the active application, so whether
  // this program was active cannot be asked; whether the window shows can.
  if (isVisible() && !isMinimized()) {
    HideToTray();
  } else {
    RestoreFromTray();
  }
}

bool Form1Window::FormCloseQuery() { return close_.FormCloseQuery(); }

void Form1Window::RequestClose() { close_.RequestClose(); }

void Form1Window::Preferences1Click() {
  if (form_->sessionActive) {
    ShowNotice(kSessionActiveNotice);
    return;
  }
  // exec runs a nested event loop, so timers and view updates go on while the dialog is open.
  TForm2 Form2(*form_, this);
  Form2.exec();
}

void Form1Window::Info1Click() {
  TForm7 Form7([this](const std::string& text) { OpenWithShell(text); }, this,
               form_->pop3CertificateFingerprint);
  Form7.exec();
}

void Form1Window::OpenWithShell(const std::string& text) {
  // `text` needs its scheme, for the desktop picks the program by it: a "mailto:" address opens
  // the mail program, a web address the browser.
  QDesktopServices::openUrl(QUrl(ToQString(text)));
}

bool Form1Window::FinishClose(std::chrono::milliseconds limit) {
  tray_->hide();
  QEventLoop wait;
  // close_ gets the event loop as a pair of functions, so it can wait without knowing Qt, and
  // events are still handled during the wait. `wait` lives on this stack frame, so quit must not
  // be called after Finish has returned.
  return close_.Finish(limit, {.run = [&wait] { wait.exec(); }, .quit = [&wait] { wait.quit(); }});
}

// --- Events ---

void Form1Window::closeEvent(QCloseEvent* event) {
  // Tells CloseView, which can run inside close_.Close(), that Qt is already closing the window,
  // so that it does not call close() again from within this event.
  in_close_event_ = true;
  const bool closes = close_.Close();
  in_close_event_ = false;
  if (closes) {
    event->accept();
  } else {
    event->ignore();
  }
}

void Form1Window::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  RememberNormalBounds();
}

void Form1Window::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RememberNormalBounds();
}

void Form1Window::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !tray_available_ || close_.ViewClosed()) {
    return;
  }
  if (!isMinimized()) return;
  // Hidden once the state change is through, as the window system expects.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Asked again because this runs later from the event queue, and the user may have restored
        // or closed the window in between.
        if (isMinimized() && !close_.ViewClosed()) HideToTray();
      },
      Qt::QueuedConnection);
}

// --- CloseHost ---

void Form1Window::ShowBusy() { ShowNotice("メール処理中です。"); }

void Form1Window::CloseView() {
  // Read while the window still stands as the user left it; closing hides it, and its state would
  // then no longer tell.
  ReadPlacement();
  // A close the system asked for closes the window as its close button does.
  if (!in_close_event_) close();
  emit Closed();
}

void Form1Window::ShowSaveFailure(const std::string& reason) { ShowNotice(reason); }

// --- FormView ---

void Form1Window::StatusPanelChanged(int panel, const std::string& text) {
  // `panel` indexes a fixed array, so a number out of range is dropped.
  if (panel < 0 || panel >= kStatusPanelCount) return;
  panels_[panel]->setText(ToQString(text));
  if (panel == 1) UpdateTrayToolTip();  // the message count
}

void Form1Window::MenuEnabledChanged(MenuItem item, bool enabled) {
  switch (item) {
    case MenuItem::ReceiveMenu:
      // The items go off with their menu, so that their shortcut keys (F10,
      // Ctrl+1 ...) do nothing however a platform treats a disabled menu.
      ReceiveMenu->menuAction()->setEnabled(enabled);
      KA1->setEnabled(enabled);
      for (QAction* url_item : url_items_) url_item->setEnabled(enabled);
      break;
    case MenuItem::Stop:
      Stop->setEnabled(enabled);
      break;
    case MenuItem::StartPOP3S1:
      StartPOP3S1->setEnabled(enabled);
      break;
    case MenuItem::StopPOP3S1:
      StopPOP3S1->setEnabled(enabled);
      break;
  }
}

void Form1Window::TimerChanged(FormTimer timer, const TimerState& state) {
  // The qualified name is needed because the member Timer hides the type of the same name here.
  haldwick::Timer& counting = timer == FormTimer::Timer ? Timer : POP3STimer;
  // The interval goes first, so that a timer switched on here does not start with the previous
  // one.
  counting.SetInterval(state.interval_ms);
  counting.SetEnabled(state.enabled);
}

void Form1Window::TrayIconChanged(const TrayIconData& data) {
  const QIcon icon = TrayIcon(data.icon);
  tray_->setIcon(icon);
  // Kept because the tooltip is put together anew whenever the count in panel 1 changes, not just
  // here.
  tray_tip_ = data.tip;
  UpdateTrayToolTip();
  setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
}

void Form1Window::ReceiveMenuChanged(const std::vector<ReceiveMenuItem>& items) {
  // Removes the URL items alone; KA1 and the separator N2 above them stay.
  for (QAction* url_item : url_items_) {
    ReceiveMenu->removeAction(url_item);
    delete url_item;
  }
  url_items_.clear();
  // New actions start enabled, so without this a list changed while the menu is off would bring
  // back working shortcut keys.
  const bool enabled = form_->MenuEnabled(MenuItem::ReceiveMenu);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The caption is the URL unchanged: an "&" in it underlines the next
    // character, and the fetch still takes the whole URL from the item.
    auto* url_item = new QAction(ToQString(items[i].caption), ReceiveMenu);
    url_item->setObjectName(QStringLiteral("URLItem%1").arg(i));
    // 0 stands for an item without a shortcut; 2 gives Ctrl+2.
    if (items[i].shortcut_digit > 0) url_item->setShortcut(CtrlDigit(items[i].shortcut_digit));
    url_item->setEnabled(enabled);
    connect(url_item, &QAction::triggered, this, [this, i] {
      const std::vector<ReceiveMenuItem>& now = form_->ReceiveMenuItems();
      // The item remembers its position, not its URL, and looks the entry up when clicked, so the
      // list may have become shorter by then.
      if (i >= now.size()) return;
      // A copy, since a reference into the list would dangle if the list were rebuilt during the
      // call.
      const ReceiveMenuItem item = now[i];
      form_->ReceiveURLClick(item);
    });
    ReceiveMenu->addAction(url_item);
    url_items_.push_back(url_item);
  }
}

void Form1Window::NewMailStored(std::size_t count) {
  // A balloon needs a visible tray icon to come from. With the window restored the icon is hidden,
  // so the notice goes to the desktop's notification service instead.
  const NoticeChannel channel =
      tray_available_ && tray_->isVisible() ? NoticeChannel::kTrayBalloon : NoticeChannel::kDesktop;
  const QString title = QString::fromUtf8(kApplicationTitle);
  const QString text = tr("新着メールが %1 通あります").arg(count);
  // A function given in the options takes the notice in place of the window, with the channel
  // already chosen.
  if (notify_new_mail_) {
    notify_new_mail_(channel, title, text);
  } else {
    NotifyNewMail(channel, title, text);
  }
}

void Form1Window::LogLinesAppended(const std::vector<std::string>& lines) {
  Memo->AppendLines(lines);
}

void Form1Window::LogCleared() { Memo->clear(); }

}  // namespace haldwick
