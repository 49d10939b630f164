#include "platform/decimal_number.h"

#include <limits>

namespace haldwick {

std::optional<std::int32_t> ParseDecimalInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude in 64 bits, so that an out-of-range number is refused
  // instead of wrapping round to a valid one.
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > kMax + 1) return std::nullopt;
  }
  if (negative) n = -n;
  if (n > kMax) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

}  // namespace haldwick
