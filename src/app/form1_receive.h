// The receive timer's part of start-up, beside TForm1's receiving
// operations (ReceiveURLClick, TimerTimer, StopReceiving, BuildReceiveMenu).
// Main thread only.
#ifndef HALDWICK_APP_FORM1_RECEIVE_H_
#define HALDWICK_APP_FORM1_RECEIVE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "app/settings.h"
#include "retrieval/fetch_host.h"

namespace haldwick {

class TForm1;

// The receive timer's period for `minutes`: minutes x 60000 milliseconds,
// cut to the longest period a timer holds. 0 for 0 or fewer minutes: such a
// timer never fires.
int ReceiveTimerIntervalMs(std::int32_t minutes);

// The last step of start-up: the Timer gets the interval of the settings
// and is on exactly when UseTimer is set; with UseTimer a receive-all
// (TimerTimer) starts at once.
void StartReceiveTimer(TForm1& form);

// What a fetch copies of `settings`.
FetchSettings FetchSettingsFrom(const Settings& settings);

// The road test of one URL with `settings` (retrieval/road_test.h): the
// URL itself, or, written as digits, the URL of that line of the URL list
// (from 1). Says each line through `say`; true when the feed is good.
bool TestURL(const std::string& url_or_line, const Settings& settings, const std::string& app_dir,
             const std::function<void(const std::string&)>& say);

}  // namespace haldwick

#endif  // HALDWICK_APP_FORM1_RECEIVE_H_
