// Fixtures of the widget tests: an application directory of its own with a
// private home (no test touches the user's files), the main window opened
// on it, and bounded waits that keep Qt's event loop running, so that the
// workers' main-thread calls are answered meanwhile.
#ifndef HALDWICK_TESTS_QT_WINDOW_FIXTURE_SUPPORT_H_
#define HALDWICK_TESTS_QT_WINDOW_FIXTURE_SUPPORT_H_

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/form1_window.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"

class QAction;
class QIcon;
class QLabel;

namespace haldwick::testing {

// Runs Qt's event loop until `done` holds or `limit` passes; returns done().
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs Qt's event loop for `duration`.
void Spin(std::chrono::milliseconds duration);

// The picture of `icon` at 32 x 32, to compare icons by what they show.
QImage Picture(const QIcon& icon);
// The picture of a tray state's own icon file.
QImage StatePicture(int state);

class GatewayDir {
 public:
  // A private home, an application directory, and Haldwick.INI with a free
  // loopback POP3 port, the user alice and the password secret. POP3
  // sessions end without the pause a real server makes.
  GatewayDir();

  const std::string& path() const { return dir_.path(); }
  std::uint16_t port() const { return port_; }
  // The shortened timings of a window opened on this directory.
  const WorkerTimings& timings() const { return timings_; }

  // Adds `lines` (CR LF after each) to Haldwick.INI: "[Timer]", "UseTimer=1".
  void AddSettings(const std::vector<std::string>& lines);
  void WriteList(const std::string& name, const std::vector<std::string>& lines);
  std::string Read(const std::string& name) const { return dir_.Read(name); }

 private:
  ScopedUserHome home_;
  TempDir dir_;
  std::uint16_t port_;
  WorkerTimings timings_;
  std::string settings_;
};

// The main window on a GatewayDir, every notice recorded instead of shown.
class OpenWindow {
 public:
  // Opens the window and waits until its POP3 server listens (or has
  // ended, when it could not). Notices of new mail go to `notify_new_mail`
  // when it is given.
  explicit OpenWindow(const GatewayDir& dir, bool tray_available = true,
                      Form1Window::NewMailNotifier notify_new_mail = {});
  // Closes the window (unless the test did) and ends its workers.
  ~OpenWindow();

  Form1Window& window() { return *window_; }
  TForm1& form() { return window_->form(); }
  const std::vector<std::string>& notices() const { return notices_.notices; }

  QAction* Action(const char* name) const;
  QLabel* Panel(int index) const;
  int MemoCount(const std::string& part) const;
  // What the tray entry shows now.
  QImage TrayPicture() const;

  // Closes the window as the user does; true when it closed.
  bool Close();
  // Close and FinishClose; true when the workers ended.
  bool CloseAndFinish();

 private:
  NoticeRecorder notices_;
  std::unique_ptr<Form1Window> window_;
  bool finished_ = false;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_QT_WINDOW_FIXTURE_SUPPORT_H_
