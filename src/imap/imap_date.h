// Dates as IMAP writes them (SEARCH's 1-Feb-2027, INTERNALDATE's
// "01-Feb-2027 10:00:00 +0000") and as a Date header field gives them.
#ifndef HALDWICK_IMAP_IMAP_DATE_H_
#define HALDWICK_IMAP_IMAP_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haldwick::imap {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day);

// A SEARCH date (date-day "-" date-month "-" date-year) as days, or nothing.
std::optional<std::int64_t> ParseSearchDate(std::string_view text);

// The calendar date a Date header field names (RFC 5322 date-time, the
// obsolete forms included: two-digit years, no day of the week), its time
// and zone disregarded, as days; nothing when it names none.
std::optional<std::int64_t> HeaderDateDays(std::string_view value);

// A moment (seconds since the epoch, UTC) written as INTERNALDATE's
// date-time in the zone `offset_minutes` east of UTC:
// "02-Jan-2027 10:00:00 +0100", quotes included.
std::string InternalDateText(std::int64_t seconds, int offset_minutes);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_IMAP_DATE_H_
