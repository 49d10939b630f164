/*
 * Formats dates and times through the Windows regional settings. Each text function converts its
 * std::tm to a SYSTEMTIME, has the system write wide characters into a stack buffer and returns
 * them through Narrow, or an empty string when the system call fails.
 */
#include "platform/local_time.h"

#include <windows.h>

#include "platform/win_text.h"

namespace haldwick {
namespace {

// Regional formats are short; a longer result would be a broken locale.
constexpr int kMaxFormattedChars = 256;

SYSTEMTIME ToSystemTime(const std::tm& time) {
  SYSTEMTIME st = {};
  // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
  // counts months from 1: tm_year 124 with tm_mon 0 becomes 2024 and 1.
  st.wYear = static_cast<WORD>(time.tm_year + 1900);
  st.wMonth = static_cast<WORD>(time.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(time.tm_wday);
  st.wDay = static_cast<WORD>(time.tm_mday);
  st.wHour = static_cast<WORD>(time.tm_hour);
  st.wMinute = static_cast<WORD>(time.tm_min);
  st.wSecond = static_cast<WORD>(time.tm_sec);
  return st;
}

}  // namespace

// The user's formats are the system's regional settings, which the calls
// below read themselves.
void UseUserTimeLocale() {}

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return local;
}

std::string LocaleDateText(const std::tm& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  wchar_t text[kMaxFormattedChars];
  const int n = ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text,
                                  kMaxFormattedChars, nullptr);
  // On success n counts the terminating null, which n - 1 leaves out: "1/2/2024" gives n = 9 and a
  // view of 8 characters. Zero means failure, which includes a text too long for the buffer.
  return n > 0 ? Narrow(std::wstring_view(text, static_cast<std::size_t>(n - 1))) : std::string();
}

std::string LocaleTimeText(const std::tm& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  wchar_t text[kMaxFormattedChars];
  const int n = ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, text,
                                  kMaxFormattedChars);
  return n > 0 ? Narrow(std::wstring_view(text, static_cast<std::size_t>(n - 1))) : std::string();
}

}  // namespace haldwick
