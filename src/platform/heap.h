// The process heap as the system sees it.
#ifndef HALDWICK_PLATFORM_HEAP_H_
#define HALDWICK_PLATFORM_HEAP_H_

#include <cstdint>

namespace haldwick {

// Hands the memory that the allocator holds free back to the system, so that
// a long-running process does not stay at the size of its largest moment.
// Any thread; costs a walk over the free lists, so call it after large frees
// (the end of a session), not in loops.
void ReturnFreeMemory() noexcept;

// The resident size of this process in bytes, or -1 when the system does not
// tell.
std::int64_t ResidentBytes() noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_HEAP_H_
