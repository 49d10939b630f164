// Internal to the platform layer: what failure_reason.cc needs of each
// system (failure_reason_<os>.cc), and the one place a failure is stored.
#ifndef HALDWICK_PLATFORM_FAILURE_REASON_OS_H_
#define HALDWICK_PLATFORM_FAILURE_REASON_OS_H_

#include <string>

namespace haldwick {

namespace failure_os {

// The C library's words for the errno value `error`; "" when it has none.
std::string ErrorText(int error);

}  // namespace failure_os

// Makes this thread's last failure the one given. Never throws.
void StoreSystemFailure(std::string text, bool needs_privilege, bool address_in_use) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FAILURE_REASON_OS_H_
