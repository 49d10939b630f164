#include "platform/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "platform/error.h"

namespace haldwick {
namespace {

// The write end for the handler; -1 while no SignalPipe lives.
std::atomic<int> signal_write_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The actions the signals had before; main thread only.
std::array<struct sigaction, NSIG> earlier_actions;

extern "C" void WriteSignal(int signal_number) {
  const int saved_errno = errno;
  const int fd = signal_write_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a wake-up: the byte may go.
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signal_numbers) {
  for (int signal_number : signal_numbers) {
    // A byte carries the number.
    if (signal_number <= 0 || signal_number >= NSIG || signal_number > 255) {
      throw MError("Signal Error.");
    }
  }
  int ends[2];
  if (signal_write_fd.load() >= 0 || pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw MError("Signal Error.");
  }
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  signal_write_fd.store(write_fd_);

  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = WriteSignal;
  for (int signal_number : signal_numbers) {
    if (sigaction(signal_number, &action, &earlier_actions[signal_number]) != 0) {
      Release();
      throw MError("Signal Error.");
    }
    signals_.push_back(signal_number);
  }
}

SignalPipe::~SignalPipe() { Release(); }

void SignalPipe::Release() noexcept {
  // No handler starts once the actions are back; then the pipe goes.
  for (int signal_number : signals_) {
    sigaction(signal_number, &earlier_actions[signal_number], nullptr);
  }
  signals_.clear();
  signal_write_fd.store(-1);
  close(write_fd_);
  close(read_fd_);
  write_fd_ = read_fd_ = -1;
}

std::vector<int> SignalPipe::TakeSignals() {
  std::vector<int> taken;
  std::array<unsigned char, 64> bytes;
  for (;;) {
    const ssize_t n = read(read_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // empty (EAGAIN), or closed
    taken.insert(taken.end(), bytes.begin(), bytes.begin() + n);
  }
  return taken;
}

}  // namespace haldwick
