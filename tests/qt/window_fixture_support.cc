/*
 * Sets up an application directory with its settings and an empty mailbox, opens the main window
 * on it, and lets a test wait, look and close. GatewayDir must exist first, since OpenWindow takes
 * its path and timings from it. Waits run on the test's own thread and pump Qt events there, so
 * posted work goes on while the test blocks. Closing goes through CloseAndFinish, which the
 * destructor calls if the test has not.
 */
#include "window_fixture_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QSystemTrayIcon>
#include <thread>

#include "app/qt/tray_icons.h"
#include "platform/file.h"
#include "support/daemon_server_harness.h"

namespace haldwick::testing {

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. The short sleep keeps the loop from spinning when no events are pending.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Spin(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

QImage Picture(const QIcon& icon) {
  return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// QImage equality needs the same size and pixel format, hence the conversion shared with Picture.
// Nothing is scaled here, so the two can match only if the file is itself 32 x 32.
QImage StatePicture(int state) {
  return QImage(TrayIconPath(static_cast<TrayState>(state)))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

GatewayDir::GatewayDir() : port_(FreeLoopbackPort()) {
  timings_.pop3Server.pause_after_session = std::chrono::milliseconds(20);
  // IMAP off: windows of tests that run at once would all want its port.
  settings_ = "[Haldwick]\r\nPort=" + std::to_string(port_) +
              "\r\nIMAPPort=0\r\nUSER=alice\r\nPASS=secret\r\n";
  dir_.Write("Haldwick.INI", settings_);
  // An empty mailbox, as after a first fetch that found nothing.
  CreateDirectory(dir_.Join("MailBox2"));
  dir_.Write("MailBox2/UIDLLIST.DAT", "");
  dir_.Write("MailBox2/FILENAMELIST.DAT", "");
}

// Lines go at the end of the text kept in settings_, and the whole file is rewritten. After a call
// with "[Timer]", a later call's keys therefore land in that section too, unless it opens another.
void GatewayDir::AddSettings(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) settings_ += line + "\r\n";
  dir_.Write("Haldwick.INI", settings_);
}

void GatewayDir::WriteList(const std::string& name, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  dir_.Write(name, text);
}

OpenWindow::OpenWindow(const GatewayDir& dir, bool tray_available,
                       Form1Window::NewMailNotifier notify_new_mail)
    : window_(std::make_unique<Form1Window>(
          dir.path(), Form1Window::Options{.tray_available = tray_available,
                                           .notify_new_mail = std::move(notify_new_mail),
                                           .timings = dir.timings()})) {
  // Running is reported before the ports are open; the start line says they
  // are. A server that could not open them ends its thread instead.
  WaitFor([this] {
    return (form().pop3sRunning && MemoCount(" POP3 Server Started ") > 0) ||
           form().pop3sThread == nullptr;
  });
}

// If the workers are still running, the window is leaked on purpose: destroying it would pull the
// form from under them.
OpenWindow::~OpenWindow() {
  if (!finished_ && !CloseAndFinish()) {
    ADD_FAILURE() << "the workers did not end; the window stays";
    (void)window_.release();
  }
}

QAction* OpenWindow::Action(const char* name) const {
  return window_->findChild<QAction*>(QString::fromLatin1(name));
}

QLabel* OpenWindow::Panel(int index) const {
  return window_->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(index));
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int OpenWindow::MemoCount(const std::string& part) const {
  int count = 0;
  for (const std::string& line : window_->form().Memo()) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

// Without a tray entry the result is a null image, which equals no loaded picture.
QImage OpenWindow::TrayPicture() const {
  auto* tray = window_->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon"));
  return tray == nullptr ? QImage() : Picture(tray->icon());
}

// Leaves finished_ unset, so the destructor still ends the workers.
bool OpenWindow::Close() { return window_->close(); }

bool OpenWindow::CloseAndFinish() {
  // A session's end reaches the window a moment after its last reply.
  WaitFor([this] { return !form().sessionActive && !form().storeActive; });
  // A refused close also leaves finished_ unset, and the destructor tries again.
  if (!window_->close()) return false;
  finished_ = true;
  return window_->FinishClose();
}

}  // namespace haldwick::testing
