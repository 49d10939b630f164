// The conversion of a command argument to a number.
#ifndef HALDWICK_POP3_NUMBER_ARGUMENT_H_
#define HALDWICK_POP3_NUMBER_ARGUMENT_H_

#include <cstdint>
#include <string_view>

namespace haldwick {

// `text` as a decimal 32-bit number: optional leading blanks, an optional
// sign, then digits up to the end. Anything else (an empty text, trailing
// blanks, letters, a number out of range) yields `fallback`.
std::int32_t NumberArgument(std::string_view text, std::int32_t fallback);

}  // namespace haldwick

#endif  // HALDWICK_POP3_NUMBER_ARGUMENT_H_
