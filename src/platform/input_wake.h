// InputWake: lets one thread wait for input on a socket and for a wake-up
// from another thread at once, without a sleep or a second reader. The IMAP
// session in IDLE waits so for its client's DONE and for a change of INBOX.
#ifndef HALDWICK_PLATFORM_INPUT_WAKE_H_
#define HALDWICK_PLATFORM_INPUT_WAKE_H_

#include <chrono>

namespace haldwick {

class InputWake {
 public:
  enum class Result { kInput, kWoken, kTimedOut, kFailed };

  // Without a wake-up channel (the system has none left) every Wait fails.
  InputWake() noexcept;
  ~InputWake();
  InputWake(const InputWake&) = delete;
  InputWake& operator=(const InputWake&) = delete;

  bool valid() const noexcept { return read_end_ >= 0; }

  // Any thread. A wake that comes while nobody waits is kept for the next
  // Wait, so a change between two waits is never lost.
  void Wake() noexcept;

  // One thread. Blocks until `socket_fd` has bytes to read (or its peer
  // closed or the socket was shut down: kInput, and the receive tells
  // which), until Wake (kWoken, which uses up every wake so far) or until
  // `timeout` passes (a negative one waits for ever).
  Result Wait(int socket_fd, std::chrono::milliseconds timeout);

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_INPUT_WAKE_H_
