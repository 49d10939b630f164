#include "platform/failure_reason.h"

#include <cerrno>
#include <cstring>
#include <utility>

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
    // The GNU strerror_r returns the text, which need not be in `buffer`.
    last_failure.text = strerror_r(error, buffer, sizeof buffer);
  } catch (...) {
    last_failure.text.clear();
  }
}

void RecordSystemFailureText(std::string text) {
  last_failure = SystemFailure{std::move(text), false, false};
}

}  // namespace haldwick
