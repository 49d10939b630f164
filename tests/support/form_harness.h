// The part the in-process harnesses share (the POP3 server's and the
// fetch's): a TForm1 on a temporary application directory whose main loop
// the test runs itself, as haldwickd does, with the harness as its view.
// Every wait is bounded; a derived harness stops in its destructor the
// threads it started, and this one then detaches the form.
#ifndef HALDWICK_TESTS_SUPPORT_FORM_HARNESS_H_
#define HALDWICK_TESTS_SUPPORT_FORM_HARNESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form_view.h"
#include "platform/event_loop.h"
#include "support/temp_dir.h"

namespace haldwick::testing {

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

class FormHarness : public FormView {
 public:
  // Makes the calling thread the main thread and the harness the form's
  // view.
  FormHarness();
  // The form has no view again.
  ~FormHarness() override;
  FormHarness(const FormHarness&) = delete;
  FormHarness& operator=(const FormHarness&) = delete;

  TForm1& form() { return form_; }
  const TForm1& form() const { return form_; }
  const std::string& app_dir() const { return app_dir_.path(); }
  const TempDir& dir() const { return app_dir_; }

  // Runs the main loop until `done` holds or `limit` passes; returns done().
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs the main loop for `duration` whatever happens (to see that nothing
  // does).
  void RunFor(std::chrono::milliseconds duration);
  // Runs the main loop until Quit, for at most `limit`; returns whether Quit
  // ended it. Quit: from a call the loop runs.
  bool RunUntilQuit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void Quit();

  // The lines of ERROR_LOG.TXT (empty when it does not exist).
  std::vector<std::string> ErrorLogLines() const;

 private:
  TempDir app_dir_;
  TForm1 form_;
  EventLoop loop_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_FORM_HARNESS_H_
