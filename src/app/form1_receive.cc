// Receiving: single fetches from the URL items of the receive menu,
// receive-all (TCheckThread) from the receive timer, KA1 and start-up, and
// the user's stop. At most one fetch worker and one receive-all exist: the
// receive menu is off while a fetch runs, TimerTimer does nothing while a
// receive-all runs, and receive-all starts a fetch only when none runs.
#include "app/form1_receive.h"

#include <algorithm>
#include <limits>

#include "app/form1.h"
#include "mailbox/mailbox.h"
#include "platform/file.h"
#include "platform/timer.h"
#include "platform/worker_thread.h"
#include "retrieval/check_thread.h"
#include "retrieval/http_fetch_thread.h"
#include "retrieval/road_test.h"

namespace haldwick {
namespace {

constexpr std::int64_t kMillisecondsPerMinute = 60000;
// Menu shortcuts Ctrl+1 to Ctrl+9 go to the first nine URLs.
constexpr std::size_t kShortcutURLs = 9;

}  // namespace

int ReceiveTimerIntervalMs(std::int32_t minutes) {
  if (minutes <= 0) return 0;
  const std::int64_t ms = std::min<std::int64_t>(
      static_cast<std::int64_t>(minutes) * kMillisecondsPerMinute,
      std::min<std::int64_t>(kMaxTimerIntervalMs, std::numeric_limits<int>::max()));
  return static_cast<int>(ms);
}

void StartReceiveTimer(TForm1& form) {
  form.SetTimerInterval(FormTimer::Timer, ReceiveTimerIntervalMs(form.settings.interval));
  form.SetTimerEnabled(FormTimer::Timer, form.settings.UseTimer);
  if (form.settings.UseTimer) form.TimerTimer();
}

void TForm1::ApplySettings() {
  SetTimerEnabled(FormTimer::Timer, settings.UseTimer);
  SetTimerInterval(FormTimer::Timer, ReceiveTimerIntervalMs(settings.interval));
  BuildReceiveMenu();
  RestartPOP3Server();
  RestartIMAPServer();
}

void TForm1::BuildReceiveMenu() {
  std::vector<ReceiveMenuItem> items;
  const std::vector<std::string>& urls = settings.urlList.Strings;
  items.reserve(urls.size());
  for (std::size_t k = 0; k < urls.size(); ++k) {
    const int digit = k < kShortcutURLs ? static_cast<int>(k + 1) : 0;
    items.push_back(ReceiveMenuItem{urls[k], digit});
  }
  SetReceiveMenuItems(std::move(items));
}

void TForm1::ReceiveURLClick(const ReceiveMenuItem& item) {
  // A window disables the receive menu while a fetch runs; on plain state
  // the same rule is this test.
  if (fetchThread != nullptr || !MenuEnabled(MenuItem::ReceiveMenu)) return;
  StartFetch(item.caption);
}

void TForm1::TimerTimer() {
  if (checkThread != nullptr) return;
  SetTimerEnabled(FormTimer::Timer, false);
  checkThread = WorkerThread::Start<TCheckThread>(*this);
}

void TForm1::StopReceiving() {
  if (checkThread != nullptr) checkThread->Terminate();
  if (fetchThread != nullptr) fetchThread->Abort();
}

// --- The workers' reports ---

FetchSettings FetchSettingsFrom(const Settings& settings) {
  return FetchSettings{settings.UseProxy,  settings.Proxy,     settings.proxyport,
                       settings.Code,      settings.ProxyUser, settings.ProxyPass,
                       settings.MaxFeedMB, settings.CAFile,    settings.FeedExtensions};
}

bool TestURL(const std::string& url_or_line, const Settings& settings, const std::string& app_dir,
             const std::function<void(const std::string&)>& say) {
  std::string url = url_or_line;
  const bool digits = !url.empty() && url.size() < 10 &&
                      url.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    const std::size_t line = std::stoul(url);
    if (line < 1 || line > settings.urlList.Strings.size()) {
      say("The URL list has no line " + url + " (it has " +
          std::to_string(settings.urlList.Strings.size()) + ").");
      return false;
    }
    url = settings.urlList.Strings[line - 1];
  }
  // A user waits for the answer: a server that stalls is a failed step
  // sooner than for a fetch.
  FetchTiming timing;
  timing.stall_limit = std::chrono::seconds(30);
  timing.overall_limit = std::chrono::minutes(2);
  return TestRoad(url, FetchSettingsFrom(settings), app_dir, JoinPath(app_dir, kMailBoxDirName),
                  timing, say);
}

FetchSettings TForm1::CopyFetchSettings() const { return FetchSettingsFrom(settings); }

void TForm1::FetchStarted() {
  SetMenuEnabled(MenuItem::ReceiveMenu, false);
  SetMenuEnabled(MenuItem::Stop, true);
  SetTrayState(TrayReceiving);
  SetStatusPanel(0, "Receiving..");
  SetTimerEnabled(FormTimer::Timer, false);
}

void TForm1::MailStored(int new_messages) {
  UpdateMessageCount();
  SetTrayState(new_messages > 0 ? TrayNewMail : trayState);
  if (new_messages > 0) NewMailStored(static_cast<std::size_t>(new_messages));
}

void TForm1::RestoreTrayState() { SetTrayState(trayState); }

void TForm1::FetchEnded(const THTTPThread* worker, bool faulted) {
  if (fetchThread == worker) fetchThread = nullptr;
  // Receive-all waits for this, not on a timer.
  if (checkThread != nullptr && fetchThread == nullptr) checkThread->FetchSlotFreed();
  if (faulted) ++faultedFetches;
  SetMenuEnabled(MenuItem::ReceiveMenu, true);
  SetMenuEnabled(MenuItem::Stop, false);
  SetStatusPanel(0, "");
  // Off, then as the settings say: the next periodic receive-all comes a
  // whole interval after this end, also when the timer was on meanwhile.
  SetTimerEnabled(FormTimer::Timer, false);
  SetTimerEnabled(FormTimer::Timer, settings.UseTimer);
}

std::vector<std::string> TForm1::ReceiveURLs() const {
  std::vector<std::string> urls;
  for (const ReceiveMenuItem& item : ReceiveMenuItems()) urls.push_back(item.caption);
  return urls;
}

bool TForm1::FetchRunning() const { return fetchThread != nullptr; }

bool TForm1::StartFetch(const std::string& url) {
  if (fetchThread != nullptr) return false;
  fetchThread =
      WorkerThread::Start<THTTPThread>(*this, mailbox, url, appDir, mailBoxDir, timings.fetch);
  return true;
}

void TForm1::CheckEnded(const TCheckThread* sequencer) {
  if (checkThread == sequencer) checkThread = nullptr;
}

}  // namespace haldwick
