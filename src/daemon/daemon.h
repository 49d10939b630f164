// haldwickd's life: the start-up sequence of the main window without a
// window, the main loop, the close path and the reload. Main thread only.
#ifndef HALDWICK_DAEMON_DAEMON_H_
#define HALDWICK_DAEMON_DAEMON_H_

#include <chrono>
#include <memory>
#include <string>

#include "app/form1.h"
#include "app/start_up.h"
#include "daemon/console_view.h"
#include "platform/event_loop.h"
#include "platform/timer.h"

namespace haldwick {

class Daemon {
 public:
  // `app_dir` exists; the caller holds its instance lock.
  explicit Daemon(std::string app_dir);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts everything, runs until SIGINT or SIGTERM has closed it, and
  // returns the exit code: 0, or 1 when the settings could not be saved or
  // a worker thread could not be started (the gateway then closes at once).
  int Run();

  // One receive-all over the URL list, without a POP3 server, then returns:
  // 0, or 1 when any fetch of the run reported a fault. SIGINT and SIGTERM
  // stop the fetch in progress and end the run. Nothing is saved: the
  // settings stay as they are.
  int ReceiveOnce();

 private:
  // The window's start-up without its controls: the console shows the
  // state from now on, then LoadFormState.
  void StartUpState();
  // SIGINT, SIGTERM: stops fetching at once, then closes once no POP3
  // session and no store is in progress, saying once that it waits.
  void RequestClose();
  // Every kWorkerEndPoll while closing: once the close may go on, saves the
  // settings, then asks the workers to end and waits for them, for at most
  // kWorkerEndLimit, before it ends the loop.
  void TryClose();
  void SaveSettings();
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
  bool ending_workers_ = false;
  std::chrono::steady_clock::time_point workers_deadline_;
  int exit_code_ = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_DAEMON_H_
