#include "platform/local_time.h"

#include <time.h>

#include <clocale>

namespace haldwick {
namespace {

// Regional formats are short; a longer result would be a broken locale.
constexpr std::size_t kMaxFormattedChars = 256;

std::string Format(const char* format, const std::tm& time) {
  char buffer[kMaxFormattedChars];
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
  return std::string(buffer, length);
}

}  // namespace

void UseUserTimeLocale() { std::setlocale(LC_TIME, ""); }

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string LocaleDateText(const std::tm& time) { return Format("%x", time); }

std::string LocaleTimeText(const std::tm& time) { return Format("%X", time); }

}  // namespace haldwick
