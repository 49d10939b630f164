#include "support/hanging_listener.h"

#include <chrono>

#include "platform/resolver.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick {

HangingListener::HangingListener() {
  fd_ = ListenTcp("127.0.0.1", 0, 0, &port_);
  // Fill the queue; the first connect that does not complete shows it full.
  for (int i = 0; i < 8; ++i) {
    auto s = std::make_unique<StreamSocket>();
    if (!s->Open(false, std::chrono::milliseconds(200))) break;
    std::vector<SocketAddress> at;
    if (!ResolveAddresses("127.0.0.1", port_, &at)) break;
    if (!s->Connect(at)) {
      full_ = true;
      break;
    }
    fillers_.push_back(std::move(s));
  }
}

HangingListener::~HangingListener() { CloseFd(fd_); }

}  // namespace haldwick
