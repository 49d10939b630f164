// Caught signals as bytes on a pipe, for a main loop that watches
// descriptors of its own (Qt's, through a QSocketNotifier) instead of
// running EventLoop. The handler only writes the signal's number to the
// pipe, which is safe in a signal handler; the loop reads it and acts.
#ifndef HALDWICK_PLATFORM_SIGNAL_PIPE_H_
#define HALDWICK_PLATFORM_SIGNAL_PIPE_H_

#include <initializer_list>
#include <vector>

namespace haldwick {

class SignalPipe {
 public:
  // Catches each of `signal_numbers` from now on. One SignalPipe at a time in a
  // process. Main thread. Throws MError("Signal Error.") when the pipe
  // cannot be made or a signal cannot be caught (nothing is caught then).
  explicit SignalPipe(std::initializer_list<int> signal_numbers);
  // Gives the signals their earlier actions back and closes the pipe.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // The read end: readable while a caught signal waits to be taken.
  int fd() const { return read_fd_; }

  // The signals that came since the last call, in order of arrival (the
  // system merges a signal that comes again before its handler has run).
  // Never blocks; empty when none came.
  std::vector<int> TakeSignals();

 private:
  void Release() noexcept;

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::vector<int> signals_;  // caught now, their earlier actions kept aside
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SIGNAL_PIPE_H_
