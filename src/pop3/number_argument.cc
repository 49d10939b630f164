#include "pop3/number_argument.h"

#include <limits>

namespace haldwick {

std::int32_t NumberArgument(std::string_view text, std::int32_t fallback) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return fallback;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return fallback;
  // Accumulate the magnitude in 64 bits so that an out-of-range number is
  // refused instead of wrapping round to a valid message number.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return fallback;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return fallback;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return fallback;
  return static_cast<std::int32_t>(value);
}

}  // namespace haldwick
