#include "support/daemon_server_harness.h"

#include <stdexcept>

#include "log/error_log.h"
#include "mailbox/string_list.h"
#include "platform/main_thread.h"
#include "platform/tcp.h"
#include "pop3/pop3_server_thread.h"

namespace haldwick::testing {

std::uint16_t FreeLoopbackPort() {
  std::uint16_t port = 0;
  CloseFd(ListenTcp("127.0.0.1", 0, 1, &port));
  return port;
}

ServerHarness::ServerHarness(std::chrono::milliseconds pause,
                             std::chrono::milliseconds store_poll)
    : form_(app_dir_.path()) {
  BecomeMainThread();
  POP3ServerTiming timing;
  timing.pause_after_session = pause;
  timing.store_poll = store_poll;
  SetPOP3ServerTiming(timing);
  form_.mailBoxDir = mailbox_.dir();
  form_.SetView(this);
  const TimerState& initial = form_.Timer(FormTimer::POP3STimer);
  pop3s_timer_.SetInterval(initial.interval_ms);
  pop3s_timer_.SetEnabled(initial.enabled);
  pop3s_timer_.SetOnTimer([this] { form_.POP3STimerTimer(); });
  Form1 = &form_;
}

ServerHarness::~ServerHarness() {
  // No restart from now on; stop whatever thread exists, also one that has
  // not reported yet, and wait for its end.
  form_.SetTimerEnabled(FormTimer::POP3STimer, false);
  RunUntil([this] {
    if (form_.pop3sThread != nullptr) form_.StopPOP3Server();
    return ServerEnded();
  }, std::chrono::seconds(10));
  pop3s_timer_.SetEnabled(false);
  form_.SetView(nullptr);
  Form1 = nullptr;
  SetPOP3ServerTiming(POP3ServerTiming{});
}

void ServerHarness::Configure(std::int32_t port, bool localhost_only,
                              std::vector<std::string> host_list, std::string user,
                              std::string password) {
  form_.settings.Port = port;
  form_.settings.localhostonly = localhost_only;
  form_.settings.hostList.Strings = std::move(host_list);
  form_.settings.USER = std::move(user);
  form_.settings.PASS = std::move(password);
}

bool ServerHarness::RunUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds limit) {
  return loop_.RunUntil(done, limit);
}

bool ServerHarness::StartServer() {
  const int started = MemoCount(" POP3 Server Started ");
  form_.StartPOP3Server();
  RunUntil([&] { return MemoCount(" POP3 Server Started ") > started || ServerEnded(); });
  return MemoCount(" POP3 Server Started ") > started && form_.pop3sRunning;
}

bool ServerHarness::StopServer() {
  form_.StopPOP3Server();
  return RunUntil([this] { return ServerEnded(); });
}

int ServerHarness::MemoCount(const std::string& part) const {
  int n = 0;
  for (const std::string& line : form_.Memo()) {
    if (line.find(part) != std::string::npos) ++n;
  }
  return n;
}

std::vector<std::string> ServerHarness::ErrorLogLines() const {
  MStringList lines;
  lines.LoadFromFile(ErrorLogPath(app_dir_.path()));
  return lines.Strings;
}

void ServerHarness::LogLinesAppended(const std::vector<std::string>& lines) {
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
  pop3s_timer_.SetInterval(state.interval_ms);
  pop3s_timer_.SetEnabled(state.enabled);
}

}  // namespace haldwick::testing
