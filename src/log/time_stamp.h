// The log time stamp: the local date in the user's short-date format, one
// blank, the local time in the user's long-time format. Taken on the thread
// that builds the line.
#ifndef HALDWICK_LOG_TIME_STAMP_H_
#define HALDWICK_LOG_TIME_STAMP_H_

#include <ctime>
#include <string>

namespace haldwick {

// Any thread.
std::string LogTimeStamp();
std::string FormatLogTimeStamp(const std::tm& time);

}  // namespace haldwick

#endif  // HALDWICK_LOG_TIME_STAMP_H_
