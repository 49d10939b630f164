// The unique id that UIDL sends for a stored id.
//
// RFC 1939 allows a unique-id of 1 to 70 characters in the range 0x21..0x7E.
// The feed may carry ids outside that form (blanks, 8-bit bytes, long or
// empty ids); a client would then misread the UIDL line. Such an id goes out
// as a token derived from it instead: the same in every session and run,
// distinct for distinct ids in practice, and inside the RFC's form. The list
// file keeps the id as stored.
#ifndef HALDWICK_POP3_UIDL_TOKEN_H_
#define HALDWICK_POP3_UIDL_TOKEN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace haldwick {

inline constexpr std::size_t kMaxUniqueIdBytes = 70;  // RFC 1939, UIDL

// True when `id` is 1 to 70 characters, each in 0x21..0x7E.
bool IsUniqueIdForm(std::string_view id);

// `id` itself when it is in the RFC's form; otherwise "~H" followed by 32
// lower-case hex digits of a 128-bit BLAKE2b digest of `id`.
std::string UidlToken(std::string_view id);

}  // namespace haldwick

#endif  // HALDWICK_POP3_UIDL_TOKEN_H_
