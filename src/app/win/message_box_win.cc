#include "app/win/message_box_win.h"

#include <cstdio>

#include "app/japanese_notice.h"
#include "log/log_writer.h"
#include "log/time_stamp.h"
#include "platform/win_text.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

HWND& Owner() {
  static HWND owner = nullptr;
  return owner;
}

LogSink*& LogPane() {
  static LogSink* pane = nullptr;
  return pane;
}

}  // namespace

void SetMessageBoxOwner(HWND owner) { Owner() = owner; }

void SetMessageBoxLog(LogSink* pane) { LogPane() = pane; }

void ShowMessageBox(const std::string& text) {
  const std::wstring shown = Widen(WindowNotice(text, CurrentUiLanguage()));
  if (IsGatewayNotice(text)) {
    // The fixed text is the one a search or a report finds.
    std::fprintf(stderr, "haldwick: %s\n", text.c_str());
    std::fflush(stderr);
    if (LogPane() != nullptr) LogPane()->AppendToMemo(LogTimeStamp() + " " + text);
  }
  HWND owner = Owner();
  // A window hidden in the tray would keep its box out of sight.
  if (owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  MessageBoxW(owner, shown.c_str(), Widen(kApplicationTitle).c_str(),
              MB_OK | (owner == nullptr ? MB_TASKMODAL | MB_SETFOREGROUND : 0));
}

}  // namespace haldwick
