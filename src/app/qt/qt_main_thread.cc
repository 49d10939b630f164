#include "app/qt/qt_main_thread.h"

#include <QMetaObject>
#include <QObject>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "app/qt/message_box.h"
#include "platform/main_thread.h"

namespace haldwick {

// The routines that workers hand to the GUI thread. They wait in a queue of
// our own, under a std::mutex, and Qt carries only a bare "run one" call
// for each: so the hand-over of every routine is ordered by a lock that
// thread checkers see, and no routine's data passes through Qt's event
// objects. One call per routine, so a modal loop opened by one routine
// still runs the ones that come after it.
class MainThreadTasks final : public QObject {
  Q_OBJECT

 public:
  // Any thread. Once closed, the routine is kept and never runs.
  void Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) {
      closed_queue_.push_back(std::move(task));
      return;
    }
    queue_.push_back(std::move(task));
    // Under the lock, so that Close cannot come between and delete us.
    QMetaObject::invokeMethod(this, "RunOne", Qt::QueuedConnection);
  }

  // GUI thread. Routines queued and still to come are kept, never run.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }

  Q_INVOKABLE void RunOne() {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!open_ || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      ShowNotice(e.what());
    }
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  std::deque<Task> queue_;
  std::deque<Task> closed_queue_;
};

QtMainThread::QtMainThread() : tasks_(new MainThreadTasks) {
  BecomeMainThread();
  MainThreadTasks* tasks = tasks_;
  SetMainThreadPoster([tasks](Task task) { tasks->Post(std::move(task)); });
  SetTimerBackend(&timer_backend_);
  previous_sink_ = SetNoticeSink(
      [](const std::string& text) { CallOnMainThread([&text] { ShowMessageBox(text); }); });
}

QtMainThread::~QtMainThread() {
  SetNoticeSink(std::move(previous_sink_));
  SetTimerBackend(nullptr);
  // Late posters still reach the object, so it stays; Qt drops the calls
  // still queued for it when the application object goes.
  tasks_->Close();
}

}  // namespace haldwick

#include "qt_main_thread.moc"
