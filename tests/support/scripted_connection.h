// A scripted fake peer for protocol tests: each scripted client chunk is
// delivered by exactly one Receive, so packet boundaries, NUL bytes, peer
// closes and failures are deterministic. Everything sent is recorded.
#ifndef HALDWICK_TESTS_SUPPORT_SCRIPTED_CONNECTION_H_
#define HALDWICK_TESTS_SUPPORT_SCRIPTED_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection.h"

namespace haldwick::testing {

class ScriptedConnection final : public Connection {
 public:
  ScriptedConnection() = default;
  explicit ScriptedConnection(const std::vector<std::string>& chunks);

  // Script steps, consumed in order by Receive.
  void AddChunk(std::string chunk);  // delivered by one Receive
  void AddClose();                   // Receive returns kClosed
  void AddFailure();                 // Receive returns kFailed
  // The peer stays silent for `silence`: a Receive whose timeout is shorter
  // waits that timeout and returns kTimedOut, and the rest of the silence
  // stays for the next Receive. A Receive without a timeout fails at once
  // rather than hang the test.
  void AddSilence(std::chrono::milliseconds silence);

  // Send number `index` (0 = the first) and every later one fail; with
  // `partial_bytes` > 0 the failing send still takes that many bytes.
  void FailSendsFrom(std::size_t index, std::size_t partial_bytes = 0);
  // The same, but the failing sends are those of a peer that stopped
  // reading: SendTimedOut is true after them.
  void StallSendsFrom(std::size_t index, std::size_t partial_bytes = 0);

  // When the script has run out, Receive reports that the peer closed.
  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  bool SendAll(std::string_view data) override;
  void SetSendTimeout(std::chrono::milliseconds timeout) override { send_timeout_ = timeout; }
  bool SendTimedOut() const override { return send_timed_out_; }

  // Everything the other side sent, concatenated.
  std::string sent() const;
  // Each SendAll call's data, in order (failed ones included).
  const std::vector<std::string>& sends() const { return sends_; }
  // The timeout of every Receive call, in order.
  const std::vector<std::chrono::milliseconds>& receive_timeouts() const {
    return receive_timeouts_;
  }
  bool script_done() const { return steps_.empty(); }
  // The last timeout given to SetSendTimeout (negative: none was given).
  std::chrono::milliseconds send_timeout() const { return send_timeout_; }

 private:
  enum class Kind { kChunk, kClose, kFailure, kSilence };
  struct Step {
    Kind kind;
    std::string chunk;
    std::chrono::milliseconds silence{0};
  };
  std::deque<Step> steps_;
  std::vector<std::string> sends_;
  std::string taken_;  // the bytes that SendAll accepted
  std::vector<std::chrono::milliseconds> receive_timeouts_;
  std::size_t fail_from_ = static_cast<std::size_t>(-1);
  std::size_t partial_bytes_ = 0;
  bool stall_ = false;
  bool send_timed_out_ = false;
  std::chrono::milliseconds send_timeout_{-1};
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_SCRIPTED_CONNECTION_H_
