/*
 * Connects a form's POP3 server to a real timer and records what the form shows, so a test can
 * start, stop and observe the server. The form reports timer changes through TimerChanged, which
 * copies them to pop3s_timer_; when that fires, it calls back into the form. Starting and stopping
 * run the main loop until the log or the thread state shows the result.
 */
#include "support/daemon_server_harness.h"

#include <stdexcept>

namespace haldwick::testing {

ServerHarness::ServerHarness(std::chrono::milliseconds pause, POP3SessionTiming session) {
  form().timings.pop3Server.pause_after_session = pause;
  form().timings.pop3Server.session = session;
  form().mailBoxDir = mailbox_.dir();
  // The timer's present state is copied by hand, since TimerChanged passes on later changes only.
  const TimerState& initial = form().Timer(FormTimer::POP3STimer);
  pop3s_timer_.SetInterval(initial.interval_ms);
  pop3s_timer_.SetEnabled(initial.enabled);
  pop3s_timer_.SetOnTimer([this] { form().POP3STimerTimer(); });
}

ServerHarness::~ServerHarness() {
  // No restart from now on; stop whatever thread exists, also one that has
  // not reported yet, and wait for its end.
  form().SetTimerEnabled(FormTimer::POP3STimer, false);
  RunUntil(
      [this] {
        // Asked again on each check, so a thread that appears during the wait is stopped too.
        if (form().pop3sThread != nullptr) form().StopPOP3Server();
        return ServerEnded();
      },
      std::chrono::seconds(10));
  pop3s_timer_.SetEnabled(false);
}

void ServerHarness::Configure(std::int32_t port, bool localhost_only,
                              std::vector<std::string> host_list, std::string user,
                              std::string password) {
  form().settings.Port = port;
  form().settings.localhostonly = localhost_only;
  form().settings.hostList.Strings = std::move(host_list);
  form().settings.USER = std::move(user);
  form().settings.PASS = std::move(password);
}

bool ServerHarness::StartServer() {
  // The log may hold lines from earlier starts, so success means a higher count: after one start,
  // the second waits for 2.
  const int started = MemoCount(" POP3 Server Started ");
  form().StartPOP3Server();
  RunUntil([&] { return MemoCount(" POP3 Server Started ") > started || ServerEnded(); });
  return MemoCount(" POP3 Server Started ") > started && form().pop3sRunning;
}

bool ServerHarness::StopServer() {
  form().StopPOP3Server();
  return RunUntil([this] { return ServerEnded(); });
}

int ServerHarness::MemoCount(const std::string& part) const {
  int n = 0;
  for (const std::string& line : Memo()) {
    if (line.find(part) != std::string::npos) ++n;
  }
  return n;
}

void ServerHarness::LogLinesAppended(const std::vector<std::string>& lines) {
  // An empty string is found in every line, so without this return "" would make each line fail.
  if (fail_on_log_.empty()) return;
  for (const std::string& line : lines) {
    if (line.find(fail_on_log_) != std::string::npos) throw std::runtime_error("View Failure.");
  }
}

void ServerHarness::StatusPanelChanged(int panel, const std::string& text) {
  if (panel == 2) status_history_.emplace_back(Clock::now(), text);
}

void ServerHarness::TimerChanged(FormTimer timer, const TimerState& state) {
  if (timer != FormTimer::POP3STimer) return;
  // The interval goes in first, so a timer being switched on already has its new one.
  pop3s_timer_.SetInterval(state.interval_ms);
  pop3s_timer_.SetEnabled(state.enabled);
}

}  // namespace haldwick::testing
