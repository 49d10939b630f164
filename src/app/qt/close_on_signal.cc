#include "app/qt/close_on_signal.h"

#include <csignal>

#include "app/qt/form1_window.h"

namespace haldwick {

CloseOnSignal::CloseOnSignal(Form1Window& window)
    : pipe_({SIGTERM, SIGINT}), notifier_(pipe_.fd(), QSocketNotifier::Read) {
  QObject::connect(&notifier_, &QSocketNotifier::activated, &window, [this, &window] {
    // Taken before acting: the close may run a nested loop (a notice), in
    // which a pipe still readable would call here again and again.
    if (!pipe_.TakeSignals().empty()) window.RequestClose();
  });
}

}  // namespace haldwick
