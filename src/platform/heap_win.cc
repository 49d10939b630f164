#include "platform/heap.h"

#include <windows.h>
#include <malloc.h>
#include <psapi.h>

namespace haldwick {

void ReturnFreeMemory() noexcept {
  // The CRT heap is the process heap; compacting it gives whole free pages
  // back to the system.
  ::_heapmin();
  ::HeapCompact(::GetProcessHeap(), 0);
}

std::int64_t ResidentBytes() noexcept {
  PROCESS_MEMORY_COUNTERS counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) return -1;
  return static_cast<std::int64_t>(counters.WorkingSetSize);
}

}  // namespace haldwick
