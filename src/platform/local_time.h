// The local clock and the user's regional date and time formats.
#ifndef HALDWICK_PLATFORM_LOCAL_TIME_H_
#define HALDWICK_PLATFORM_LOCAL_TIME_H_

#include <ctime>
#include <string>

namespace haldwick {

// Takes the date and time formats from the user's environment (LANG,
// LC_TIME, LC_ALL). Front ends call it once at start, before any thread.
void UseUserTimeLocale();

// The current local time, broken down. Any thread.
std::tm LocalTimeNow();

// `time` in the current locale's date format (short date) and in its time
// format (long time). Any thread.
std::string LocaleDateText(const std::tm& time);
std::string LocaleTimeText(const std::tm& time);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_LOCAL_TIME_H_
