// haldwick_screenshots: renders the main window, every tab of the
// Preferences dialog and the Information dialog of a prepared application
// directory to PNG files (QWidget::grab), for the README and for a look at
// how the Japanese texts render. take_screenshots.sh prepares a directory
// and runs this under Xvfb.
//
//   haldwick_screenshots --home DIR --out DIR [--suffix TEXT]
//
// TEXT goes after each file's name ("_en": main_window_en.png). The
// window's language is the one Haldwick.INI names. A long log line shows
// that the pane keeps the start of its lines in sight, and the Information
// dialog shows the POP3 certificate's fingerprint.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/qt/application.h"
#include "app/qt/form1_window.h"
#include "app/qt/form2_dialog.h"
#include "app/qt/form7_dialog.h"
#include "app/qt/qt_main_thread.h"

namespace {

using haldwick::Form1Window;

// Runs the event loop until `done` holds or `limit_ms` passes.
template <typename Done>
bool RunUntil(Done done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

bool Save(QWidget* widget, const QString& path) {
  QCoreApplication::processEvents();
  bool saved = widget->grab().save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  haldwick::HaldwickApplication app(argc, argv);
  std::string home;
  QString out;
  QString suffix;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--home") home = argv[i + 1];
    if (arg == "--out") out = QString::fromLocal8Bit(argv[i + 1]);
    if (arg == "--suffix") suffix = QString::fromLocal8Bit(argv[i + 1]);
  }
  if (home.empty() || out.isEmpty()) {
    std::fprintf(stderr, "usage: haldwick_screenshots --home DIR --out DIR\n");
    return 2;
  }
  QDir().mkpath(out);

  haldwick::QtMainThread main_thread;
  bool ok = true;
  {
    Form1Window::Options options;
    options.tray_available = false;
    Form1Window window(home, options);
    haldwick::TForm1& form = window.form();
    // The server's report and the start-up receive-all, until it has ended.
    RunUntil([&] { return form.pop3sRunning; }, 5000);
    RunUntil([&] { return form.checkThread == nullptr && form.fetchThread == nullptr; }, 10000);
    form.AppendToMemo(
        "2027/01/03 09:00:00 A long line, as a raw server response can bring: "
        "Content-Type: text/plain; charset=ISO-2022-JP; format=flowed; delsp=yes; "
        "X-Mailer: a mail program whose name goes on and on to the right edge and past it");
    ok &= Save(&window, out + "/main_window" + suffix + ".png");

    haldwick::TForm2 preferences(form, &window);
    preferences.show();
    auto* pages = preferences.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    for (int i = 0; pages != nullptr && i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      ok &= Save(&preferences, out + QStringLiteral("/preferences_%1%2.png").arg(i + 1).arg(suffix));
    }
    preferences.reject();

    haldwick::TForm7 information([](const std::string&) {}, &window,
                                 form.pop3CertificateFingerprint);
    information.show();
    ok &= Save(&information, out + "/information" + suffix + ".png");
    information.reject();

    window.close();
    ok &= window.FinishClose();
  }
  return ok ? 0 : 1;
}
