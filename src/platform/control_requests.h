// The requests that reach a running headless gateway from outside: close,
// and read the settings again.
//
// POSIX: signals. SIGINT and SIGTERM ask it to close, SIGHUP to reload;
// SIGPIPE is ignored, so that a reader of standard output that goes away
// does not end the gateway.
// Windows has none of these signals. The console's control events ask it
// to close (Ctrl-C, Ctrl-Break, closing the console window, logging off,
// shutting down), and two named events of the application directory, which
// another process sets with SendControlRequest (`haldwickd --stop`,
// `haldwickd --reload`), ask it to close or to reload.
#ifndef HALDWICK_PLATFORM_CONTROL_REQUESTS_H_
#define HALDWICK_PLATFORM_CONTROL_REQUESTS_H_

#include <memory>
#include <string>

#include "platform/main_thread.h"

namespace haldwick {

class ControlRequests {
 public:
  // Main thread, whose EventLoop runs the handlers there: `on_close` for
  // every close request, `on_reload` for every reload request (empty: a
  // reload request is left to the system's default on POSIX and ignored on
  // Windows). The caller holds the instance lock of `app_dir`. Throws
  // MError("Signal Error.") when the requests cannot be caught.
  ControlRequests(const std::string& app_dir, Task on_close, Task on_reload);
  ~ControlRequests();  // stops listening for the named requests
  ControlRequests(const ControlRequests&) = delete;
  ControlRequests& operator=(const ControlRequests&) = delete;

 private:
  struct Listener;  // Windows: the thread that waits for the named events
  std::unique_ptr<Listener> listener_;
};

// Whether another process can send the requests by name: on Windows, where
// there are no signals to send.
bool ControlRequestsByName();

enum class ControlRequest { kClose, kReload };

// Sends `request` to the gateway that holds the instance lock of `app_dir`.
// False when none listens (none runs, or it has not started yet), and
// always on POSIX, where the signals are the way. Never blocks.
bool SendControlRequest(const std::string& app_dir, ControlRequest request);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CONTROL_REQUESTS_H_
