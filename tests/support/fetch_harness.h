// The fetch worker and receive-all in-process, for tests: a FormHarness (a
// TForm1 whose main loop the test runs itself, as haldwickd does) with the
// MailBox2 of its application directory, as a view that records every change
// the window would show. Fetch timings are shortened; every wait is bounded,
// and the destructor stops what still runs and waits for it.
#ifndef HALDWICK_TESTS_SUPPORT_FETCH_HARNESS_H_
#define HALDWICK_TESTS_SUPPORT_FETCH_HARNESS_H_

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "support/form_harness.h"

namespace haldwick {

// Readable names in test failure messages.
void PrintTo(MenuItem item, std::ostream* os);
void PrintTo(TrayState state, std::ostream* os);

}  // namespace haldwick

namespace haldwick::testing {

class FetchHarness : public FormHarness {
 public:
  // `stall_limit`: how long a connect, send or receive may make no progress;
  // `overall_limit`: the longest a fetch may take.
  explicit FetchHarness(std::chrono::milliseconds stall_limit = std::chrono::seconds(20),
                        std::chrono::milliseconds overall_limit = std::chrono::minutes(30));
  ~FetchHarness() override;
  // A file of the mailbox directory, or "<missing>".
  std::string MailboxFile(const std::string& name) const;
  bool MailboxHas(const std::string& name) const;

  // settings.urlList = urls, then BuildReceiveMenu.
  void SetUrls(std::vector<std::string> urls);

  // ReceiveURLClick for `url`, then runs until that fetch has ended.
  bool Fetch(const std::string& url);
  bool FetchEnded() const { return form().fetchThread == nullptr; }
  bool AllEnded() const { return form().fetchThread == nullptr && form().checkThread == nullptr; }

  // The message part (after " HTTP : ") of every ERROR_LOG.TXT line.
  std::vector<std::string> ErrorMessages() const;
  // The activity log lines with their time stamps cut off: a line that
  // begins with a time stamp keeps what follows it (" 2 Messages.",
  // "Error:  HTTP : Recv Error.", " Response Cut: ..."); any other line
  // stays whole.
  std::vector<std::string> MemoWithoutTimes() const;

  // What the view was told, in order.
  std::vector<std::string> panel0;               // status panel 0 texts
  std::vector<TrayState> tray;                   // tray icons
  std::vector<std::pair<MenuItem, bool>> menus;  // enabled marks
  std::vector<TimerState> receive_timer;         // the Timer's changes

  // FormView.
  void StatusPanelChanged(int panel, const std::string& text) override;
  void MenuEnabledChanged(MenuItem item, bool enabled) override;
  void TimerChanged(FormTimer timer, const TimerState& state) override;
  void TrayIconChanged(const TrayIconData& data) override;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_FETCH_HARNESS_H_
