// A connected byte stream as the protocol code sees it. TcpConnection is the
// real one; tests use scripted peers that deliver each chunk as one receive.
#ifndef HALDWICK_PLATFORM_CONNECTION_H_
#define HALDWICK_PLATFORM_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <string_view>

namespace haldwick {

class Connection {
 public:
  // Results of Receive other than a positive byte count.
  static constexpr long kClosed = 0;     // the peer closed the connection
  static constexpr long kFailed = -1;    // the receive failed
  static constexpr long kTimedOut = -2;  // nothing arrived within the timeout

  virtual ~Connection() = default;

  // Blocks until at least one byte arrives, the peer closes, the call fails
  // or `timeout` passes (a negative timeout waits for ever). Returns the
  // number of bytes stored in `buffer` (at most `size`) or one of the above.
  virtual long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) = 0;

  // Sends the whole of `data`; true when every byte was taken. Never raises
  // SIGPIPE when the peer has gone. Fails also when the peer takes no byte
  // for the send timeout.
  virtual bool SendAll(std::string_view data) = 0;

  // From now on SendAll fails once the peer has taken no byte for `timeout`
  // (a negative timeout, the start value, waits for ever). A slow reader
  // that keeps taking bytes is served however long the whole send lasts.
  virtual void SetSendTimeout(std::chrono::milliseconds timeout) = 0;

  // True when the last SendAll failed because of the send timeout (the peer
  // is there but stopped reading), false after any other outcome.
  virtual bool SendTimedOut() const = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_CONNECTION_H_
