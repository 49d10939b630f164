#include "platform/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace haldwick {
namespace {

#ifdef __GLIBC__
// One arena for every thread, set before main starts any: the trim gives
// back the free top of the main arena only, and a session's records, freed
// on the server thread, would otherwise stay at the top of that thread's
// own arena. A handful of threads hardly contend for one.
const bool kOneArena = ::mallopt(M_ARENA_MAX, 1) == 1;
#endif

}  // namespace

void ReturnFreeMemory() noexcept {
#ifdef __GLIBC__
  // glibc keeps freed memory for reuse; without a trim a session over a
  // large mailbox stays resident for the life of the process.
  static_cast<void>(kOneArena);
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
