// haldwickd's life: the start-up sequence of the main window without a
// window, the main loop, the close path and the reload. Main thread only.
#ifndef HALDWICK_DAEMON_DAEMON_H_
#define HALDWICK_DAEMON_DAEMON_H_

#include <chrono>
#include <memory>
#include <string>

#include "app/form1.h"
#include "daemon/console_view.h"
#include "platform/event_loop.h"
#include "platform/timer.h"

namespace haldwick {

// How often a close that waits looks again; it only runs while closing.
inline constexpr std::chrono::milliseconds kClosePoll{100};
// How long a close waits for the POP3 server thread, and for a fetch it has
// stopped, once nothing is in progress: they only have to leave accept, a
// shut-down connection or a name lookup, and report.
inline constexpr std::chrono::milliseconds kServerStopLimit{5000};

class Daemon {
 public:
  // `app_dir` exists; the caller holds its instance lock.
  explicit Daemon(std::string app_dir);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts everything, runs until SIGINT or SIGTERM has closed it, and
  // returns the exit code: 0, or 1 when the settings could not be saved.
  int Run();

  // One receive-all over the URL list, without a POP3 server, then returns:
  // 0, or 1 when any fetch of the run reported a fault. SIGINT and SIGTERM
  // stop the fetch in progress and end the run. Nothing is saved: the
  // settings stay as they are.
  int ReceiveOnce();

 private:
  void StartUp();
  // Start-up up to the message count: window state, mailbox directory,
  // settings, receive menu.
  void StartUpState();
  // SIGINT, SIGTERM: closes once no POP3 session and no store is in
  // progress, saying once that it waits.
  void RequestClose();
  void TryClose();
  void Close();
  // SIGHUP: reads Haldwick.INI and both list files again and restarts the
  // POP3 server with them.
  void Reload();

  const std::string app_dir_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ConsoleView> view_;
  EventLoop loop_;
  Timer close_poll_;
  bool closing_ = false;
  bool told_busy_ = false;
  bool stopping_server_ = false;
  std::chrono::steady_clock::time_point server_stop_deadline_;
  int exit_code_ = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_DAEMON_H_
