/*
 * Hands wiping and comparison to libsodium, whose sodium_memcmp returns 0 only for equal bytes.
 */
#include "platform/secure_memory.h"

#include <sodium.h>

namespace haldwick {

void WipeBytes(void* data, std::size_t size) noexcept { sodium_memzero(data, size); }

bool EqualInConstantTime(const void* a, const void* b, std::size_t size) noexcept {
  return sodium_memcmp(a, b, size) == 0;
}

}  // namespace haldwick
