// The POP3 server in-process, for tests: a FormHarness (a TForm1 whose main
// loop the test runs itself, as haldwickd does) serving a MailboxFixture.
// Clients run on threads of their own (WithClient) while the test thread
// runs the main loop, so the server thread's main-thread calls are
// answered. Server timings are shortened; every wait is bounded.
#ifndef HALDWICK_TESTS_SUPPORT_DAEMON_SERVER_HARNESS_H_
#define HALDWICK_TESTS_SUPPORT_DAEMON_SERVER_HARNESS_H_

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/timer.h"
#include "pop3/pop3_session.h"
#include "support/form_harness.h"
#include "support/mailbox_fixture.h"

namespace haldwick::testing {

class ServerHarness : public FormHarness {
 public:
  using Clock = std::chrono::steady_clock;

  // `pause`: the pause after a served connection; `session`: the limits of
  // every session (by default those of the real server).
  explicit ServerHarness(std::chrono::milliseconds pause = std::chrono::milliseconds(20),
                         POP3SessionTiming session = {});
  // Stops a running server and waits (bounded) until its thread has ended.
  ~ServerHarness() override;

  MailboxFixture& mailbox() { return mailbox_; }

  // The settings the next server thread copies.
  void Configure(std::int32_t port, bool localhost_only, std::vector<std::string> host_list = {},
                 std::string user = "alice", std::string password = "secret");

  // StartPOP3Server, then runs until the server-started line (true) or the
  // thread's end (false).
  bool StartServer();
  // StopPOP3Server, then runs until the thread has shown "Waiting".
  bool StopServer();
  bool ServerEnded() const { return form().pop3sThread == nullptr && !form().pop3sRunning; }

  // Runs `client` on a thread of its own while the main loop runs; returns
  // its result.
  template <typename Client>
  auto WithClient(Client client) -> decltype(client()) {
    auto result = std::async(std::launch::async, std::move(client));
    RunUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(30));
    return result.get();
  }

  // The activity log lines, and how many contain `part`.
  const std::vector<std::string>& Memo() const { return form().Memo(); }
  int MemoCount(const std::string& part) const;
  bool MemoHas(const std::string& part) const { return MemoCount(part) > 0; }

  // Every text panel 2 showed, with when.
  const std::vector<std::pair<Clock::time_point, std::string>>& ServerStatusHistory() const {
    return status_history_;
  }

  // From now on the window fails (throws std::runtime_error "View
  // Failure.") to show any log line that contains `part`; "" turns it off.
  void FailToShowLogLines(std::string part) { fail_on_log_ = std::move(part); }

  // FormView.
  void LogLinesAppended(const std::vector<std::string>& lines) override;
  void StatusPanelChanged(int panel, const std::string& text) override;
  void TimerChanged(FormTimer timer, const TimerState& state) override;

 private:
  MailboxFixture mailbox_;
  Timer pop3s_timer_;
  std::vector<std::pair<Clock::time_point, std::string>> status_history_;
  std::string fail_on_log_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_DAEMON_SERVER_HARNESS_H_
