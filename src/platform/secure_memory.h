// Handling secrets in memory: wiping them so that the compiler cannot drop
// the stores, and comparing them in time that does not depend on where
// they differ.
#ifndef HALDWICK_PLATFORM_SECURE_MEMORY_H_
#define HALDWICK_PLATFORM_SECURE_MEMORY_H_

#include <cstddef>

namespace haldwick {

// Overwrites `size` bytes at `data` with zeros. Any thread.
void WipeBytes(void* data, std::size_t size) noexcept;

// Whether the `size` bytes at `a` and `b` are equal, in time that depends on
// `size` only. Any thread.
bool EqualInConstantTime(const void* a, const void* b, std::size_t size) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SECURE_MEMORY_H_
