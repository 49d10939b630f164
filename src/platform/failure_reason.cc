/*
 * Keeps one failure record per thread. Both recording paths end in StoreSystemFailure, which
 * replaces the text and both flags together, so no flag survives from an earlier failure.
 */
#include "platform/failure_reason.h"

#include <cerrno>
#include <utility>

#include "platform/failure_reason_os.h"

namespace haldwick {
namespace {

thread_local SystemFailure last_failure;

}  // namespace

SystemFailure LastSystemFailure() { return last_failure; }

void RecordSystemFailure(int error) noexcept {
  std::string text;
  // An exception leaving this noexcept function would end the process.
  try {
    text = failure_os::ErrorText(error);
  } catch (...) {
  }
  StoreSystemFailure(std::move(text), error == EACCES || error == EPERM, error == EADDRINUSE);
}

void RecordSystemFailureText(std::string text) {
  StoreSystemFailure(std::move(text), false, false);
}

void StoreSystemFailure(std::string text, bool needs_privilege, bool address_in_use) noexcept {
  last_failure.text = std::move(text);
  last_failure.needs_privilege = needs_privilege;
  last_failure.address_in_use = address_in_use;
}

}  // namespace haldwick
