/*
 * Keeps the gateway's visible state (tray icon, status panels, menu items, timers, log memo) apart
 * from whatever front end shows it. A setter stores the new value first and then tells the
 * attached view, so a view that reads the form back during the call finds the new state. The
 * panel, menu and timer setters return early when nothing changes, which keeps repeated calls from
 * reaching the view. Log text passes through the memo, which is held to a line limit, while the
 * view gets the lines of each append in full.
 */
#include "app/form1.h"

#include <algorithm>
#include <utility>

#include "log/log_lines.h"
#include "log/time_stamp.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/heap.h"
#include "product/application_title.h"

namespace haldwick {

namespace {

constexpr int kPOP3STimerIntervalMs = 500;  // how soon a restart follows the old thread's end

FormView& NoView() {
  static FormView none;
  return none;
}

}  // namespace

// Members are initialized in declaration order and app_dir is moved from, so mailBoxDir is built
// from appDir, which must stay declared before it.
TForm1::TForm1(std::string app_dir)
    : appDir(std::move(app_dir)), mailBoxDir(JoinPath(appDir, kMailBoxDirName)) {
  trayIconData.icon = TrayNormal;
  trayIconData.tip = std::string(kApplicationTitle).substr(0, kTrayTipMaxChars);
  menu_enabled_.fill(true);
  menu_enabled_[static_cast<int>(MenuItem::Stop)] = false;
  timers_[static_cast<int>(FormTimer::POP3STimer)].interval_ms = kPOP3STimerIntervalMs;
}

// Attaching replays nothing: the view must read the current state itself. Only the pointer is
// kept, so the view must outlive its use here or be detached with null.
void TForm1::SetView(FormView* view) { view_ = view; }

FormView* TForm1::view() { return view_ != nullptr ? view_ : &NoView(); }

void TForm1::SetWorkerEndWatcher(std::function<void()> watcher) {
  worker_end_watcher_ = std::move(watcher);
}

// The test matters because calling an empty std::function throws, and CloseSequence::Finish clears
// the watcher with one.
void TForm1::TellWorkerEnded() const {
  if (worker_end_watcher_) worker_end_watcher_();
}

void TForm1::SettingsLoad() {
  haldwick::SettingsLoad(appDir, &settings, &windowPlacement);
  // A line that could not be read would otherwise cost its key in silence
  // (a Port line after NUL bytes gave port 110).
  for (const std::size_t line : settings.stored.damagedLines) {
    AppendToMemo(LogTimeStamp() + " Warning: " + JoinPath(appDir, kSettingsFileName) + " line " +
                 std::to_string(line) +
                 " cannot be read and is skipped ( it holds a NUL or control byte before its"
                 " '=' )");
  }
}

void TForm1::SettingsSave() { haldwick::SettingsSave(appDir, settings, windowPlacement); }

// trayState skips TrayReceiving: after TrayNormal and then TrayReceiving the icon shows receiving
// while trayState still holds TrayNormal.
void TForm1::SetTrayState(TrayState state) {
  if (state != TrayReceiving) trayState = state;
  trayIconData.icon = state;
  trayIconData.tip = std::string(kApplicationTitle).substr(0, kTrayTipMaxChars);
  view()->TrayIconChanged(trayIconData);
}

void TForm1::NewMailStored(std::size_t count) {
  if (count > 0) view()->NewMailStored(count);
}

void TForm1::UpdateMessageCount() {
  RecoverMailboxLists(mailBoxDir);
  const std::string path = JoinPath(mailBoxDir, kUidlListName);
  // Stays 0 when the list is absent or cannot be read, and the panel then shows "0 Messages ".
  std::size_t count = 0;
  if (FileExists(path)) {
    {
      // Counted over the text as read, with no string per entry.
      std::string text;
      // The inner block frees the text before ReturnFreeMemory runs; held any longer, its buffer
      // could not be given back.
      if (ActiveFileSystem().Read(path, &text) == ReadStatus::kOk) {
        ForEachListLine(text, [&count](std::string_view) { ++count; });
      }
    }
    // A large mailbox's list is megabytes, counted at start-up and after a
    // store or a session: it goes back to the system, so that an idle
    // gateway stays small.
    ReturnFreeMemory();
  }
  SetStatusPanel(1, std::to_string(count) + " Messages ");
}

const std::string& TForm1::StatusPanel(int panel) const { return status_panels_.at(panel); }

void TForm1::SetStatusPanel(int panel, std::string text) {
  std::string& current = status_panels_.at(panel);
  if (current == text) return;
  current = std::move(text);
  view()->StatusPanelChanged(panel, current);
}

bool TForm1::MenuEnabled(MenuItem item) const { return menu_enabled_.at(static_cast<int>(item)); }

void TForm1::SetMenuEnabled(MenuItem item, bool enabled) {
  bool& current = menu_enabled_.at(static_cast<int>(item));
  if (current == enabled) return;
  current = enabled;
  view()->MenuEnabledChanged(item, enabled);
}

const TimerState& TForm1::Timer(FormTimer timer) const {
  return timers_.at(static_cast<int>(timer));
}

void TForm1::SetTimerEnabled(FormTimer timer, bool enabled) {
  TimerState& current = timers_.at(static_cast<int>(timer));
  if (current.enabled == enabled) return;
  current.enabled = enabled;
  view()->TimerChanged(timer, current);
}

void TForm1::SetTimerInterval(FormTimer timer, int interval_ms) {
  TimerState& current = timers_.at(static_cast<int>(timer));
  if (current.interval_ms == interval_ms) return;
  current.interval_ms = interval_ms;
  view()->TimerChanged(timer, current);
}

void TForm1::SetReceiveMenuItems(std::vector<ReceiveMenuItem> items) {
  receive_menu_items_ = std::move(items);
  view()->ReceiveMenuChanged(receive_menu_items_);
}

// With a limit of 100 and 98 lines held, 5 new lines make 103 and the oldest 3 go; of 250 new
// lines only the last 100 are copied.
void TForm1::AppendToMemo(std::string_view text) {
  std::vector<std::string> lines = SplitLogText(text);
  if (lines.empty()) lines.emplace_back();
  // Only the lines that stay are copied, however long a text comes.
  const std::size_t kept = std::min(lines.size(), memo_line_limit_);
  memo_.insert(memo_.end(), lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end());
  DropOldestMemoLines();
  view()->LogLinesAppended(lines);
}

void TForm1::SetMemoLineLimit(std::size_t limit) {
  memo_line_limit_ = limit;
  DropOldestMemoLines();
}

void TForm1::DropOldestMemoLines() {
  // Without this return the unsigned subtraction below would wrap when the memo is under its
  // limit.
  if (memo_.size() <= memo_line_limit_) return;
  memo_.erase(memo_.begin(),
              memo_.begin() + static_cast<std::ptrdiff_t>(memo_.size() - memo_line_limit_));
}

void TForm1::ClearMemo() {
  memo_.clear();
  view()->LogCleared();
}

}  // namespace haldwick
