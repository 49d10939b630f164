// The core's timers (Timer, POP3STimer) counted by Qt's event loop.
#ifndef HALDWICK_APP_QT_QT_TIMER_BACKEND_H_
#define HALDWICK_APP_QT_QT_TIMER_BACKEND_H_

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>

#include "platform/timer.h"

namespace haldwick {

// One QTimer per running core timer, a child of this object. GUI thread
// only; it must outlive the timers that it counts (SetTimerBackend).
class QtTimerBackend final : public QObject, public TimerBackend {
  Q_OBJECT

 public:
  explicit QtTimerBackend(QObject* parent = nullptr);
  ~QtTimerBackend() override;

  TimerId StartRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override;
  // A timer cancelled inside its own tick is stopped at once and deleted
  // once the tick has returned.
  void Cancel(TimerId id) override;

 private:
  TimerId last_id_ = 0;
  std::map<TimerId, QPointer<QTimer>> timers_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_QT_TIMER_BACKEND_H_
