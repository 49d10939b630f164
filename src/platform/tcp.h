// The connected stream of an accepted POP3 connection, and the close of a
// socket descriptor.
#ifndef HALDWICK_PLATFORM_TCP_H_
#define HALDWICK_PLATFORM_TCP_H_

#include <atomic>

#include "platform/connection.h"

namespace haldwick {

// Owns one connected socket descriptor and closes it on destruction.
class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(int fd) noexcept : fd_(fd) {}
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  bool SendAll(std::string_view data) override;
  void SetSendTimeout(std::chrono::milliseconds timeout) override { send_timeout_ = timeout; }
  bool SendTimedOut() const override { return send_timed_out_; }

  // Safe from another thread while this one is blocked in Receive or
  // SendAll: makes that call, and every later one, return at once with a
  // failure (kFailed, never kClosed, so a reader that stops at the peer's
  // close cannot take a stopped transfer for a complete one). Does not close
  // the descriptor, so the number cannot be reused under the blocked call.
  void Shutdown() noexcept;

  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  std::atomic<bool> shut_down_{false};  // written by Shutdown, any thread
  // The receive timeout the socket has now: negative for none, min() until
  // Receive first sets it (a descriptor may come with one of its own).
  std::chrono::milliseconds receive_timeout_ = std::chrono::milliseconds::min();
  std::chrono::milliseconds send_timeout_{-1};
  bool send_timed_out_ = false;
};

// Closes a socket descriptor of this layer (-1 is ignored).
void CloseFd(int fd) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_TCP_H_
