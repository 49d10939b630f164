/*
 * Formats one reading of the local clock, so date and time belong to the same moment.
 */
#include "log/time_stamp.h"

#include "platform/local_time.h"

namespace haldwick {

std::string LogTimeStamp() { return FormatLogTimeStamp(LocalTimeNow()); }

std::string FormatLogTimeStamp(const std::tm& time) {
  return LocaleDateText(time) + " " + LocaleTimeText(time);
}

}  // namespace haldwick
