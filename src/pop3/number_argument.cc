#include "pop3/number_argument.h"

#include "platform/decimal_number.h"

namespace haldwick {

std::int32_t NumberArgument(std::string_view text, std::int32_t fallback) {
  // Unlike the other readers, leading blanks pass: a client may pad the
  // argument after the command's one blank.
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return fallback;
  return ParseDecimalInt32(text.substr(i)).value_or(fallback);
}

}  // namespace haldwick
