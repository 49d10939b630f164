#include "app/qt/qt_main_thread.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/qt/message_box.h"
#include "platform/main_thread.h"

namespace haldwick {

struct QtMainThread::PosterState {
  std::mutex mutex;
  bool open = true;
  // Routines posted after the close: kept, never run, never destroyed, so
  // their callers keep waiting instead of going on without the window.
  std::vector<Task> held;
};

namespace {

void RunPosted(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    ShowNotice(e.what());
  }
}

}  // namespace

QtMainThread::QtMainThread() : poster_state_(new PosterState) {
  BecomeMainThread();
  PosterState* state = poster_state_;
  QObject* target = QCoreApplication::instance();
  SetMainThreadPoster([state, target](Task task) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->open) {
      state->held.push_back(std::move(task));
      return;
    }
    // Under the lock, so that the application object cannot go meanwhile.
    QMetaObject::invokeMethod(
        target, [task = std::move(task)] { RunPosted(task); }, Qt::QueuedConnection);
  });
  SetTimerBackend(&timer_backend_);
  previous_sink_ = SetNoticeSink([](const std::string& text) {
    CallOnMainThread([&text] { ShowMessageBox(text); });
  });
}

QtMainThread::~QtMainThread() {
  SetNoticeSink(std::move(previous_sink_));
  SetTimerBackend(nullptr);
  {
    std::lock_guard<std::mutex> lock(poster_state_->mutex);
    poster_state_->open = false;
  }
}

}  // namespace haldwick
