// The client end of the fetch worker's HTTP connection: a stream socket
// whose steps (create, connect, send, receive, close) each report on their
// own, so that each can have its own failure text. The addresses to
// connect to come from ResolveAddresses (platform/resolver.h).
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
#include <vector>

#include "platform/connection.h"
#include "platform/socket_address.h"

namespace haldwick {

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
  // Creates a stream socket of the IPv6 or the IPv4 family (not inherited
  // by child processes). False, with the reason recorded, when none can be.
  bool Open(bool ipv6, std::chrono::milliseconds stall_limit);
  bool IsOpen() const { return fd_ >= 0; }
  // Owner thread, after Open: an overall limit on top of the no-progress
  // one. Every later connect, send and receive waits no later than
  // `deadline` and fails once it has passed, however the peer trickles.
  void SetDeadline(std::chrono::steady_clock::time_point deadline);

  // Connects to each address of `to` in turn, each within the stall limit,
  // until one takes the connection; an address of the other family, and
  // any after a failed one, gets a fresh socket. False when none did, or
  // the socket was shut down; the reason recorded is then the system's for
  // a single address, or "address: reason" for each one tried, joined by
  // "; ".
  bool Connect(const std::vector<SocketAddress>& to);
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
  // shuts the socket down so that the blocked call and every later one fail
  // at once. It sticks: before Open, or between Open and Connect, it makes
  // the next Connect fail at once. The descriptor stays open until Close, so
  // its number cannot be reused under the blocked call.
  void Shutdown() noexcept;

  // Closes the socket when one is open.
  void Close() noexcept;

 private:
  // A fresh socket of the family of `to` in place of the one open now;
  // false when shut down or none can be made.
  bool Reopen(bool ipv6);
  bool ConnectOne(const SocketAddress& to);
  long ReceiveBlock(char* buffer, std::size_t size, bool* timed_out);
  // Before a blocking call: false when the deadline has passed.
  bool WithinDeadline() const;
  // The wait for one step: the stall limit, or what is left before the
  // deadline when that is less.
  std::chrono::milliseconds StepWait() const;

  mutable std::mutex mutex_;  // orders Open, Reopen and Close against Shutdown
  int fd_ = -1;               // written by the owner under mutex_, read by Shutdown under it
  bool ipv6_ = false;         // the family of fd_
  std::chrono::milliseconds stall_limit_{0};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::atomic<bool> shut_down_{false};  // written by Shutdown, any thread
  bool send_timed_out_ = false;         // the last Send ran out of the stall limit
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CLIENT_SOCKET_H_
