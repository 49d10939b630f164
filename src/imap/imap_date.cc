/*
 * Turns the date texts of SEARCH and of Date header fields into day numbers, and moments into
 * INTERNALDATE text. Both parsers check month and day before they call DaysFromCivil, which checks
 * nothing itself, so their results can be compared as plain integers. InternalDateText goes the
 * other way through CivilFromDays, the inverse of DaysFromCivil.
 */
#include "imap/imap_date.h"

#include <cstdio>

#include "imap/message_text.h"

namespace haldwick::imap {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MonthNamed(std::string_view text) {
  std::string upper = AsciiUpper(text);
  for (int m = 0; m < 12; ++m) {
    if (upper == AsciiUpper(kMonths[m])) return m + 1;
  }
  return 0;
}

// month must be 1 to 12, since it indexes the table; the callers rule out MonthNamed's 0 first.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The callers ask for at most four digits, so n cannot overflow.
bool Digits(std::string_view text, std::size_t min, std::size_t max, int* out) {
  if (text.size() < min || text.size() > max) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  // Counts from 0000-03-01, which puts the leap day at the end of a year. Day 0 becomes 719468:
  // era 4, doe 135080, yoe 369, doy 306, mp 10, which is day 1 of month 1, and January moves the
  // year from 1969 to 1970.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2 ? 1 : 0));
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Months count from March here, so 1 February 2027 belongs to year 2026: doy is 337, doe 9833,
  // and 5 * 146097 + 9833 - 719468 gives 20850.
  std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> ParseSearchDate(std::string_view text) {
  std::size_t d1 = text.find('-');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : text.find('-', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  int day = 0;
  int year = 0;
  int month = MonthNamed(text.substr(d1 + 1, d2 - d1 - 1));
  // The order matters: DaysInMonth may run only once the month is known and the year read.
  if (!Digits(text.substr(0, d1), 1, 2, &day) || month == 0 ||
      !Digits(text.substr(d2 + 1), 4, 4, &year) || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day);
}

std::optional<std::int64_t> HeaderDateDays(std::string_view value) {
  // Words split at blanks and commas; comments are rare enough in dates to
  // be words that do not fit.
  std::string_view words[8];
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < value.size() && count < 8) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ',')) ++i;
    std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != ',') ++i;
    if (i > start) words[count++] = value.substr(start, i - start);
  }
  std::size_t first = 0;
  int ignored = 0;
  if (count > 0 && !Digits(words[0], 1, 2, &ignored)) first = 1;  // the day of the week
  if (count < first + 3) return std::nullopt;
  int day = 0;
  int year = 0;
  int month = MonthNamed(words[first + 1]);
  if (!Digits(words[first], 1, 2, &day) || month == 0 || !Digits(words[first + 2], 2, 4, &year)) {
    return std::nullopt;
  }
  // 49 becomes 2049, 50 becomes 1950 and 127 becomes 2027. This comes before the day check because
  // it can change the leap year: 100 is none, but 2000 is.
  if (words[first + 2].size() == 2)
    year += year < 50 ? 2000 : 1900;
  else if (words[first + 2].size() == 3)
    year += 1900;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  return DaysFromCivil(year, month, day);
}

std::string InternalDateText(std::int64_t seconds, int offset_minutes) {
  std::int64_t local = seconds + std::int64_t{offset_minutes} * 60;
  // Rounds down, also before 1970: -1 second gives day -1 and rest 86399, so 31-Dec-1969 23:59:59,
  // where plain division would give day 0 and a negative time.
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t rest = local - days * 86400;
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  // The sign is written apart from the digits, so -30 minutes comes out as -0030.
  int offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "\"%02d-%s-%04d %02d:%02d:%02d %c%02d%02d\"", day,
                kMonths[month - 1], year, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

}  // namespace haldwick::imap
