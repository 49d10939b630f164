// BLAKE2b (RFC 7693), unkeyed, for digests of 1 to 64 bytes: the hash that
// libsodium's crypto_generichash computes, written out for builds that have
// no libsodium, so that both give the same digest for the same input.
#ifndef HALDWICK_PLATFORM_BLAKE2B_H_
#define HALDWICK_PLATFORM_BLAKE2B_H_

#include <cstddef>
#include <string_view>

namespace haldwick {

inline constexpr std::size_t kBlake2bMaxBytes = 64;

// Writes the `out_size`-byte digest (1 to kBlake2bMaxBytes) of `data` to
// `out`. Any thread.
void Blake2b(unsigned char* out, std::size_t out_size, std::string_view data);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_BLAKE2B_H_
