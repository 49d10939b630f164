/*
 * Pushes a whole buffer through a non-blocking socket. The outer loop sends until nothing is left;
 * when the socket is full, the inner loop waits in short slices and watches the queue. Accepted
 * bytes or a shrinking queue move the stall end forward, while the deadline stays fixed.
 */
#include <algorithm>

#include "platform/socket_system.h"

namespace haldwick {

SendEnd SendWithStallLimit(int fd, std::string_view data, std::chrono::milliseconds stall_limit,
                           std::chrono::steady_clock::time_point deadline,
                           const std::atomic<bool>& shut_down) noexcept {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const bool bounded = stall_limit.count() >= 0;
  // How often a stalled-looking send looks at the queue (or, where the
  // system cannot tell, tries again): a few times per limit.
  const milliseconds look =
      bounded ? std::clamp(stall_limit / 8, milliseconds(1), milliseconds(1000)) : milliseconds(-1);
  auto stall_end = [&](Clock::time_point from) {
    // Adding a negative limit would give an end already past, so max() stands for no limit.
    return bounded ? from + stall_limit : Clock::time_point::max();
  };
  Clock::time_point stalled_at = stall_end(Clock::now());
  while (!data.empty()) {
    if (shut_down || Clock::now() >= deadline) return SendEnd::kFailed;
    bool would_block = false;
    const long n = SendSome(fd, data, &would_block);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      stalled_at = stall_end(Clock::now());
      continue;
    }
    if (!would_block) return SendEnd::kFailed;
    int queued = QueuedBytes(fd);
    for (;;) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point until = std::min(stalled_at, deadline);
      if (now >= until) {
        RecordTimedOut();
        return SendEnd::kTimedOut;
      }
      milliseconds wait(-1);
      if (until != Clock::time_point::max()) {
        // Rounded up: 0.4 ms left becomes 1 ms, where truncation to 0 would spin without waiting.
        wait = std::chrono::ceil<milliseconds>(until - now);
        if (bounded) wait = std::min(wait, look);
      }
      const int ready = WaitReady(fd, true, wait);
      if (shut_down || ready < 0) return SendEnd::kFailed;
      if (ready > 0) break;
      const int now_queued = QueuedBytes(fd);
      // Leaves stalled_at alone, so fruitless retries still run into the limit.
      if (now_queued < 0) break;  // the system cannot tell: the send says
      if (now_queued < queued) stalled_at = stall_end(Clock::now());
      queued = now_queued;
    }
  }
  // A shutdown during the last send counts as failure, even with all data handed over.
  return shut_down ? SendEnd::kFailed : SendEnd::kSent;
}

}  // namespace haldwick
