/*
 * Replaces a network peer with a queue of steps and a record of what was sent. Receive works on
 * the front step and removes it once used up, while SendAll logs each attempt and separately keeps
 * the bytes taken. No thread is involved; only scripted silence takes real time.
 */
#include "support/scripted_connection.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace haldwick::testing {

ScriptedConnection::ScriptedConnection(const std::vector<std::string>& chunks) {
  for (const std::string& chunk : chunks) AddChunk(chunk);
}

void ScriptedConnection::AddChunk(std::string chunk) {
  // An empty chunk would read as a close; the script says so explicitly.
  if (chunk.empty()) throw std::invalid_argument("empty chunk: use AddClose");
  steps_.push_back({Kind::kChunk, std::move(chunk)});
}

void ScriptedConnection::AddClose() { steps_.push_back({Kind::kClose, {}}); }

void ScriptedConnection::AddFailure() { steps_.push_back({Kind::kFailure, {}}); }

void ScriptedConnection::AddSilence(std::chrono::milliseconds silence) {
  steps_.push_back({Kind::kSilence, {}, silence});
}

void ScriptedConnection::FailSendsFrom(std::size_t index, std::size_t partial_bytes) {
  fail_from_ = index;
  partial_bytes_ = partial_bytes;
  stall_ = false;
}

void ScriptedConnection::StallSendsFrom(std::size_t index, std::size_t partial_bytes) {
  // FailSendsFrom clears stall_, so the flag has to be set after this call.
  FailSendsFrom(index, partial_bytes);
  stall_ = true;
}

long ScriptedConnection::Receive(char* buffer, std::size_t size,
                                 std::chrono::milliseconds timeout) {
  receive_timeouts_.push_back(timeout);
  for (;;) {
    if (steps_.empty()) return kClosed;
    Step& step = steps_.front();
    switch (step.kind) {
      case Kind::kClose:
        steps_.pop_front();
        return kClosed;
      case Kind::kFailure:
        steps_.pop_front();
        return kFailed;
      case Kind::kSilence:
        // A negative timeout means waiting without limit; the silence step stays queued.
        if (timeout.count() < 0) return kFailed;
        // A silence of 50 ms met by 20 ms timeouts gives two timeouts and leaves 10 ms; the third
        // call sleeps those and goes on to the next step.
        if (step.silence > timeout) {
          std::this_thread::sleep_for(timeout);
          step.silence -= timeout;
          return kTimedOut;
        }
        std::this_thread::sleep_for(step.silence);
        steps_.pop_front();
        continue;
      case Kind::kChunk: {
        // A chunk longer than the buffer is delivered over several receives,
        // as a socket would.
        std::size_t n = std::min(size, step.chunk.size());
        std::memcpy(buffer, step.chunk.data(), n);
        // A 10-byte chunk read with a 4-byte buffer arrives as 4, 4 and 2 bytes.
        step.chunk.erase(0, n);
        if (step.chunk.empty()) steps_.pop_front();
        return static_cast<long>(n);
      }
    }
  }
}

bool ScriptedConnection::SendAll(std::string_view data) {
  sends_.emplace_back(data);
  send_timed_out_ = false;
  // This send is already logged, so size minus one is its index from 0. The default fail_from_ is
  // the largest size_t, which no index reaches in practice.
  if (sends_.size() - 1 >= fail_from_) {
    taken_.append(data.substr(0, std::min(partial_bytes_, data.size())));
    send_timed_out_ = stall_;
    return false;
  }
  taken_.append(data);
  return true;
}

std::string ScriptedConnection::sent() const { return taken_; }

}  // namespace haldwick::testing
