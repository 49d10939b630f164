/*
 * Turns a Win32 or Winsock code into the calling thread's failure record, by way of
 * StoreSystemFailure.
 */
#include "platform/failure_reason_win.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "platform/failure_reason_os.h"
#include "platform/win_text.h"

namespace haldwick {

std::string failure_os::ErrorText(int error) {
  char buffer[256];
  return ::strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : "";
}

void RecordWindowsFailure(unsigned long code) noexcept {
  std::string text;
  try {
    text = SystemReason(code);
  } catch (...) {
  }
  // Either kind of code arrives in the same parameter, so both access-denied values are tested.
  StoreSystemFailure(std::move(text), code == ERROR_ACCESS_DENIED || code == WSAEACCES,
                     code == WSAEADDRINUSE);
}

}  // namespace haldwick
