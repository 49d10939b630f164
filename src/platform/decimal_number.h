// The one reader of decimal integers that the profile file, the POP3
// message argument and the URL port share. Pure; any thread.
#ifndef HALDWICK_PLATFORM_DECIMAL_NUMBER_H_
#define HALDWICK_PLATFORM_DECIMAL_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace haldwick {

// `text` whole as a decimal 32-bit integer: an optional sign, then one or
// more digits up to the end. nullopt for anything else: an empty text, a
// blank, a second sign, a letter, a number out of range.
std::optional<std::int32_t> ParseDecimalInt32(std::string_view text);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_DECIMAL_NUMBER_H_
