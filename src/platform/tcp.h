// Blocking IPv4 TCP sockets: the connected stream and small helpers to
// connect and listen. The listening socket of the POP3 server builds on these.
#ifndef HALDWICK_PLATFORM_TCP_H_
#define HALDWICK_PLATFORM_TCP_H_

#include <atomic>
#include <cstdint>
#include <string>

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

// Connects to host:port (a dotted IPv4 address). Returns the descriptor, or
// -1. With a non-empty `source`, binds the local end to that address first.
int ConnectTcp(const std::string& address, std::uint16_t port, const std::string& source = "");

// Opens a listening socket on address:port (port 0 picks a free one) and
// returns its descriptor, or -1. `bound_port` receives the port in use.
int ListenTcp(const std::string& address, std::uint16_t port, int backlog,
              std::uint16_t* bound_port = nullptr);

// Blocks in accept; returns the new descriptor or -1. `peer_address`, when
// given, receives the peer's dotted IPv4 address.
int AcceptTcp(int listen_fd, std::string* peer_address = nullptr);

void CloseFd(int fd) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_TCP_H_
