#include "app/qt/qt_timer_backend.h"

#include <utility>

namespace haldwick {

QtTimerBackend::QtTimerBackend(QObject* parent) : QObject(parent) {}

QtTimerBackend::~QtTimerBackend() = default;

TimerBackend::TimerId QtTimerBackend::StartRepeating(std::chrono::milliseconds interval,
                                                     std::function<void()> tick) {
  TimerId id = ++last_id_;
  auto* timer = new QTimer(this);
  timer->setObjectName(QStringLiteral("timer-%1").arg(id));
  // Window timers are exact enough for minutes and for the 500 ms restart
  // poll; a coarse timer lets the system merge wake-ups.
  timer->setTimerType(Qt::CoarseTimer);
  timer->setInterval(interval);
  // The lambda holds its own copy of the tick, so a tick that cancels its
  // timer (deleting it later) still runs to its end.
  connect(timer, &QTimer::timeout, timer, [tick = std::move(tick)] { tick(); });
  timers_[id] = timer;
  timer->start();
  return id;
}

void QtTimerBackend::Cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (QTimer* timer = it->second) {
    timer->stop();
    timer->deleteLater();
  }
  timers_.erase(it);
}

}  // namespace haldwick
