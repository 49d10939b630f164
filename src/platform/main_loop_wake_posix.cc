#include "platform/main_loop_wake.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace haldwick {
namespace {

// Set once, when the pipe is made; read from signal handlers, hence atomics.
std::atomic<int> wake_read_fd{-1};
std::atomic<int> wake_write_fd{-1};

int MakePipe() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  wake_write_fd.store(fds[1]);
  wake_read_fd.store(fds[0]);
  return fds[0];
}

}  // namespace

int MainLoopWakeFd() {
  static const int fd = MakePipe();  // never closed: detached workers may wake it at exit
  return fd;
}

void WakeMainLoop() noexcept {
  int fd = wake_write_fd.load();
  if (fd < 0) return;
  int saved_errno = errno;  // a signal handler must leave errno as it found it
  char byte = 1;
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  errno = saved_errno;
}

void DrainMainLoopWake() noexcept {
  int fd = wake_read_fd.load();
  if (fd < 0) return;
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace haldwick
