/*
 * Words a transport failure from what the stream's last receive and failed sends left behind.
 */
#include "platform/tls.h"

#include <string>

namespace haldwick {

std::string TlsStream::TransportFailureReason() const {
  // Checked first, because last_transport_result_ may still hold an earlier receive's success.
  if (transport_send_failed_) return "the connection failed while sending, or was stopped";
  if (last_transport_result_ == Connection::kClosed) return "the peer closed the connection";
  if (last_transport_result_ == Connection::kTimedOut) {
    const auto ms = stall_limit_.count();
    // 30000 gives "30 s", 1500 stays "1500 ms".
    return "no progress for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  if (last_transport_result_ == Connection::kFailed) {
    return "the connection failed, or was stopped";
  }
  // Empty lets FailureReason fall back to OpenSSL's error.
  return {};
}

}  // namespace haldwick
