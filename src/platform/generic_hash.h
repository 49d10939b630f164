// libsodium's crypto_generichash (BLAKE2b, unkeyed): a digest that is the
// same in every run and on every system.
#ifndef HALDWICK_PLATFORM_GENERIC_HASH_H_
#define HALDWICK_PLATFORM_GENERIC_HASH_H_

#include <cstddef>
#include <string_view>

namespace haldwick {

inline constexpr std::size_t kGenericHashMinBytes = 16;
inline constexpr std::size_t kGenericHashMaxBytes = 64;

// Writes the `out_size`-byte digest (kGenericHashMinBytes to
// kGenericHashMaxBytes) of `data` to `out`. Any thread.
void GenericHash(unsigned char* out, std::size_t out_size, std::string_view data);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_GENERIC_HASH_H_
