#include "platform/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace haldwick {

void ReturnFreeMemory() noexcept {
#ifdef __GLIBC__
  // glibc keeps freed memory of every arena for reuse; without a trim a
  // session over a large mailbox stays resident for the life of the process.
  ::malloc_trim(0);
#endif
}

std::int64_t ResidentBytes() noexcept {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  long long size = 0;
  long long resident = -1;
  const int read = std::fscanf(statm, "%lld %lld", &size, &resident);
  std::fclose(statm);
  if (read != 2) return -1;
  return resident * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace haldwick
