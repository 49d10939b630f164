/*
 * Turns a wake-up into a readable pipe, so one poll covers it and the socket. Wake's byte stays in
 * the pipe until a Wait drains it. With both ready, Wait reports the wake and the input stays for
 * the next call.
 */
#include "platform/input_wake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace haldwick {

InputWake::InputWake() noexcept {
  int fds[2];
  // Non-blocking: a full pipe can't stall Wake, and Wait's drain ends once the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = fds[0];
  write_end_ = fds[1];
}

InputWake::~InputWake() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void InputWake::Wake() noexcept {
  if (write_end_ < 0) return;
  const char byte = 1;
  // A full pipe already holds a wake: nothing is lost when this one fails.
  [[maybe_unused]] ssize_t n = ::write(write_end_, &byte, 1);
}

InputWake::Result InputWake::Wait(int socket_fd, std::chrono::milliseconds timeout) {
  if (read_end_ < 0) return Result::kFailed;
  pollfd fds[2] = {{socket_fd, POLLIN, 0}, {read_end_, POLLIN, 0}};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      // Recomputed after a signal and rounded up: 0.4 ms left polls for 1, not 0, which would time
      // out early.
      wait = static_cast<int>(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Result::kFailed;
    if (ready == 0) return Result::kTimedOut;
    if (fds[1].revents != 0) {
      char drain[64];
      while (::read(read_end_, drain, sizeof drain) > 0) {
      }
      return Result::kWoken;
    }
    return Result::kInput;
  }
}

}  // namespace haldwick
