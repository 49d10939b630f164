/*
 * Drives a form through fetches on the test's own thread and turns what they leave behind into
 * values a test can compare. Fetch starts a download and runs the main loop until fetchThread is
 * null. The view overrides append to public vectors along the way, which keep growing for the
 * harness's whole life. The log readers drop time stamps, which differ between runs.
 */
#include "support/fetch_harness.h"

#include "log/time_stamp.h"
#include "platform/file.h"

namespace haldwick {

void PrintTo(MenuItem item, std::ostream* os) {
  // Indexed by the enumerator's value, so the names must keep MenuItem's order and cover it.
  static const char* const kNames[] = {"ReceiveMenu", "Stop", "StartPOP3S1", "StopPOP3S1"};
  *os << kNames[static_cast<int>(item)];
}

void PrintTo(TrayState state, std::ostream* os) {
  static const char* const kNames[] = {"TrayNormal", "TrayReceiving", "TrayNewMail"};
  *os << kNames[static_cast<int>(state)];
}

}  // namespace haldwick

namespace haldwick::testing {

FetchHarness::FetchHarness(std::chrono::milliseconds stall_limit,
                           std::chrono::milliseconds overall_limit) {
  form().timings.fetch.stall_limit = stall_limit;
  form().timings.fetch.overall_limit = overall_limit;
  CreateDirectory(form().mailBoxDir);
}

FetchHarness::~FetchHarness() {
  form().sessionActive = false;
  // Runs before the base destructor detaches the view, so changes made while stopping are still
  // recorded. StopReceiving is repeated at each check, to reach a thread that appears meanwhile.
  RunUntil(
      [this] {
        form().StopReceiving();
        return AllEnded();
      },
      std::chrono::seconds(30));
}

std::string FetchHarness::MailboxFile(const std::string& name) const {
  return dir().Read("MailBox2/" + name);
}

bool FetchHarness::MailboxHas(const std::string& name) const {
  return dir().Exists("MailBox2/" + name);
}

void FetchHarness::SetUrls(std::vector<std::string> urls) {
  form().settings.urlList.Strings = std::move(urls);
  form().BuildReceiveMenu();
}

bool FetchHarness::Fetch(const std::string& url) {
  form().ReceiveURLClick(ReceiveMenuItem{url, 0});
  // False when RunUntil's default ten seconds pass first, so a stall test needs a shorter
  // stall_limit than the default twenty.
  return RunUntil([this] { return FetchEnded(); });
}

std::vector<std::string> FetchHarness::ErrorMessages() const {
  std::vector<std::string> messages;
  for (const std::string& line : ErrorLogLines()) {
    const std::size_t at = line.find(" HTTP : ");
    // The label is 8 characters long; a line without it is kept and marked, so it shows up in a
    // comparison.
    messages.push_back(at == std::string::npos ? "<no label> " + line : line.substr(at + 8));
  }
  return messages;
}

std::vector<std::string> FetchHarness::MemoWithoutTimes() const {
  // Every time stamp of a run has the same length; measure one.
  const std::size_t stamp = LogTimeStamp().size();
  std::vector<std::string> lines;
  for (const std::string& line : form().Memo()) {
    std::string text = line;
    std::string prefix;
    if (text.starts_with("Error: ")) {
      prefix = "Error: ";
      text = text.substr(prefix.size());
    }
    // Cuts only before known texts; " Messages." may stand further on because a count precedes it,
    // as in " 2 Messages.".
    if (text.size() >= stamp && text.size() > stamp && text[stamp] == ' ' &&
        (text.find(" HTTP ") == stamp || text.find(" Receiving data from ") == stamp ||
         text.find(" Messages.") != std::string::npos || text.find(" Response Cut: ") == stamp ||
         text.find(" Message ") == stamp || text.find(" URL ") == stamp)) {
      text = text.substr(stamp);
    }
    lines.push_back(prefix + text);
  }
  return lines;
}

void FetchHarness::StatusPanelChanged(int panel, const std::string& text) {
  if (panel == 0) panel0.push_back(text);
}

void FetchHarness::MenuEnabledChanged(MenuItem item, bool enabled) {
  menus.emplace_back(item, enabled);
}

void FetchHarness::TimerChanged(FormTimer timer, const TimerState& state) {
  if (timer == FormTimer::Timer) receive_timer.push_back(state);
}

void FetchHarness::TrayIconChanged(const TrayIconData& data) { tray.push_back(data.icon); }

}  // namespace haldwick::testing
