/*
 * Numbers file operations and ends the process when the count reaches the chosen one.
 */
#include "platform/crash_point.h"

#include <cstdlib>

namespace haldwick {

void CrashPoint::Step() {
  // The atomic add gives concurrent callers distinct numbers, so only one can match `at_`.
  const long n = count_.fetch_add(1) + 1;
  if (at_ > 0 && n == at_) EndProcessAtOnce();
}

CrashPoint& ProcessCrashPoint() {
  static CrashPoint point([] {
    const char* at = std::getenv("HALDWICK_CRASH_AT_FILE_STEP");
    if (at == nullptr) return 0L;
    char* end = nullptr;
    const long n = std::strtol(at, &end, 10);
    // Text such as "12x", "" or "-1" gives 0, which never fires.
    return (end != at && *end == '\0' && n > 0) ? n : 0L;
  }());
  return point;
}

}  // namespace haldwick
