// haldwickd's life: the start-up sequence of the main window without a
// window, the main loop, the close path and the reload. Main thread only.
#ifndef HALDWICK_DAEMON_DAEMON_H_
#define HALDWICK_DAEMON_DAEMON_H_

#include <memory>
#include <string>

#include "app/close_sequence.h"
#include "app/form1.h"
#include "app/start_up.h"
#include "daemon/console_view.h"
#include "platform/control_requests.h"
#include "platform/event_loop.h"

namespace haldwick {

class Daemon final : public CloseHost {
 public:
  // `app_dir` exists; the caller holds its instance lock.
  explicit Daemon(std::string app_dir);
  ~Daemon() override;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Starts everything, runs until a close request (SIGINT, SIGTERM; on
  // Windows a console control event or --stop) has closed it, and
  // returns the exit code: 0, or 1 when the settings could not be saved or
  // a worker thread could not be started (the gateway then closes at once).
  int Run();

  // One receive-all over the URL list, without a POP3 server, then returns:
  // 0, or 1 when any fetch of the run reported a fault. A close request
  // (SIGINT, SIGTERM) stops the fetch in progress and ends the run. Nothing
  // is saved: the settings stay as they are.
  int ReceiveOnce();

 private:
  // The window's start-up without its controls: the console shows the
  // state from now on, then LoadFormState.
  void StartUpState();
  // CloseHost. A close request (SIGINT, SIGTERM; on Windows a console
  // control event or --stop) requests the close: fetching stops at
  // once, and once no POP3 session and no store is in progress the loop
  // ends; then the settings are saved and the workers are waited for, for
  // at most kWorkerEndLimit.
  void ShowBusy() override;
  void CloseView() override;
  void ShowSaveFailure(const std::string& reason) override;
  // A reload request (SIGHUP; on Windows --reload): reads Haldwick.INI and
  // both list files again and restarts the POP3 server with them.
  void Reload();

  const std::string app_dir_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<ConsoleView> view_;
  CloseSequence close_;
  EventLoop loop_;
  std::unique_ptr<ControlRequests> requests_;
  int exit_code_ = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_DAEMON_H_
