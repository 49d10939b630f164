#include "platform/failure_reason.h"

#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/failure_reason_win.h"
#include "platform/win_text.h"

namespace haldwick {
namespace {

thread_local SystemFailure last_failure;

}  // namespace

SystemFailure LastSystemFailure() { return last_failure; }

void RecordSystemFailure(int error) noexcept {
  last_failure.needs_privilege = error == EACCES || error == EPERM;
  last_failure.address_in_use = error == EADDRINUSE;
  try {
    char buffer[256];
    last_failure.text = ::strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : "";
  } catch (...) {
    last_failure.text.clear();
  }
}

void RecordSystemFailureText(std::string text) {
  last_failure = SystemFailure{std::move(text), false, false};
}

void RecordWindowsFailure(unsigned long code) noexcept {
  last_failure.needs_privilege = code == ERROR_ACCESS_DENIED || code == WSAEACCES;
  last_failure.address_in_use = code == WSAEADDRINUSE;
  try {
    last_failure.text = SystemReason(code);
  } catch (...) {
    last_failure.text.clear();
  }
}

}  // namespace haldwick
