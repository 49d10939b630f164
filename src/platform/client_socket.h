// The client end of the fetch worker's HTTP connection: the IPv4 lookup of
// the host to connect to, and a blocking stream socket whose steps (create,
// connect, send, receive, close) each report on their own, so that each can
// have its own failure text.
//
// Every blocking step is bounded by a no-progress limit, and another thread
// can shut the socket down: the call blocked in it returns at once with a
// failure, and so does every later one.
#ifndef HALDWICK_PLATFORM_CLIENT_SOCKET_H_
#define HALDWICK_PLATFORM_CLIENT_SOCKET_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/connection.h"
#include "platform/socket_address.h"

namespace haldwick {

// Fills *address (host byte order) for `host`: a dotted address in any form
// inet_addr reads ("10.0.0.5", "127.1"), else the first IPv4 address that the
// system's resolver (getaddrinfo) lists for the name. False when it is
// neither, or `host` is empty. Thread-safe; blocks as long as the resolver
// takes.
bool ResolveIPv4(const std::string& host, std::uint32_t* address);

// Receive returns a byte count, kClosed when the peer closed the connection,
// or kFailed (failed, timed out or shut down). As a Connection (which TLS
// runs over) it tells a time-out apart as kTimedOut.
class StreamSocket final : public Connection {
 public:
  StreamSocket() = default;
  ~StreamSocket() override;  // closes it
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // The calls below are for the thread that owns the socket, except
  // Shutdown. `stall_limit` bounds every later connect, send and receive: a
  // call that makes no progress for that long fails.
  // Creates an IPv4 stream socket (close-on-exec). False when none can be.
  bool Open(std::chrono::milliseconds stall_limit);
  bool IsOpen() const { return fd_ >= 0; }
  // Owner thread, after Open: an overall limit on top of the no-progress
  // one. Every later connect, send and receive waits no later than
  // `deadline` and fails once it has passed, however the peer trickles.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);

  // Connects to `to`; false when refused, failed, shut down or not made
  // within the limit.
  bool Connect(const SocketAddress4& to);
  // Sends the whole of `data`; false when a call fails, the socket is shut
  // down, or the limit passes without a byte taken. Never raises SIGPIPE.
  bool Send(std::string_view data);
  // Receives at most `size` bytes: the count, kClosed, or kFailed (also
  // when shut down, and when nothing arrives within the limit). After a
  // Shutdown the end of stream that the system then reports is kFailed,
  // never kClosed, so a stopped transfer never passes for a complete one.
  long Receive(char* buffer, std::size_t size);

  // The Connection of the socket: Receive as above, except that nothing
  // arriving within the stall limit is kTimedOut (`timeout` is unused: the
  // limit set at Open applies); SendAll is Send.
  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  bool SendAll(std::string_view data) override { return Send(data); }
  // The stall limit set at Open bounds every send; a later timeout is not
  // taken.
  void SetSendTimeout(std::chrono::milliseconds) override {}
  bool SendTimedOut() const override { return send_timed_out_; }

  // Any thread, also while the owner is blocked in Connect, Send or Receive:
  // when the socket is open, shuts it down so that the blocked call and every
  // later one fail at once. Does nothing when none is open. The descriptor
  // stays open until Close, so its number cannot be reused under the blocked
  // call.
  void Shutdown() noexcept;

  // Closes the socket when one is open.
  void Close() noexcept;

 private:
  long ReceiveBlock(char* buffer, std::size_t size, bool* timed_out);

  mutable std::mutex mutex_;  // orders Open and Close against Shutdown
  int fd_ = -1;               // written by the owner under mutex_, read by Shutdown under it
  std::chrono::milliseconds stall_limit_{0};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();

  // Before a blocking call: false when the deadline has passed; otherwise
  // shortens the socket's timeouts to what is left once that is less than
  // the no-progress limit.
  bool WithinDeadline();
  std::atomic<bool> shut_down_{false};  // written by Shutdown, any thread
  bool send_timed_out_ = false;         // the last Send ran out of the stall limit
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CLIENT_SOCKET_H_
