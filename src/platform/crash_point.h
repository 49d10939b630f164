// A seam for crash tests: counts the file operations of a store or of a
// mailbox update and ends the process with SIGKILL just before the one
// numbered `at` runs, as a power cut or kill -9 at that moment would.
#ifndef HALDWICK_PLATFORM_CRASH_POINT_H_
#define HALDWICK_PLATFORM_CRASH_POINT_H_

#include <atomic>

namespace haldwick {

class CrashPoint {
 public:
  // Never ends the process; only counts.
  CrashPoint() = default;
  // Ends it just before operation `at` (1 = before the first); 0 = never.
  explicit CrashPoint(long at) : at_(at) {}
  CrashPoint(const CrashPoint&) = delete;
  CrashPoint& operator=(const CrashPoint&) = delete;

  // Called just before each file operation (a create, write, flush,
  // rename or removal). Any thread.
  void Step();

  // Operations counted so far: a run with a point that never fires tells a
  // test how many points there are to try.
  long steps() const { return count_.load(); }

 private:
  const long at_ = 0;
  std::atomic<long> count_{0};
};

// The point used where no other is passed: one that never fires, unless
// the environment variable HALDWICK_CRASH_AT_FILE_STEP holds a positive
// number when the program first asks for it (the crash tests of haldwickd
// set it; nothing else does).
CrashPoint& ProcessCrashPoint();

// Ends the process at once, as SIGKILL does: no handler runs, nothing is
// flushed. Each system gives its own.
[[noreturn]] void EndProcessAtOnce();

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CRASH_POINT_H_
