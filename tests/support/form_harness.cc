/*
 * Hosts a form on a temporary directory, with the harness as its view and a main loop that turns
 * only inside the Run calls.
 */
#include "support/form_harness.h"

#include "log/error_log.h"
#include "mailbox/string_list.h"
#include "platform/main_thread.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick::testing {

std::uint16_t FreeLoopbackPort() {
  std::uint16_t port = 0;
  CloseFd(ListenTcp("127.0.0.1", 0, 1, &port));
  return port;
}

// app_dir_ is declared before form_, so its path exists here and the directory outlives the form.
FormHarness::FormHarness() : form_(app_dir_.path()) {
  BecomeMainThread();
  form_.SetView(this);
}

FormHarness::~FormHarness() { form_.SetView(nullptr); }

bool FormHarness::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return loop_.RunUntil(done, limit);
}

void FormHarness::RunFor(std::chrono::milliseconds duration) { loop_.RunFor(duration); }

// The loop's RunFor gives false when Quit ended it early, hence the negation.
bool FormHarness::RunUntilQuit(std::chrono::milliseconds limit) { return !loop_.RunFor(limit); }

void FormHarness::Quit() { loop_.Quit(); }

std::vector<std::string> FormHarness::ErrorLogLines() const {
  MStringList lines;
  lines.LoadFromFile(ErrorLogPath(app_dir_.path()));
  return lines.Strings;
}

}  // namespace haldwick::testing
