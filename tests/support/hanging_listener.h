// A loopback listener whose queue is full and that never accepts: a connect
// to it hangs, as one to a host that drops the packets does.
#ifndef HALDWICK_TESTS_SUPPORT_HANGING_LISTENER_H_
#define HALDWICK_TESTS_SUPPORT_HANGING_LISTENER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/client_socket.h"

namespace haldwick {

class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;

  // Whether the queue filled; a system whose queue never fills cannot hang
  // a connect this way.
  bool full() const { return full_; }
  // On 127.0.0.1.
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<std::unique_ptr<StreamSocket>> fillers_;
};

}  // namespace haldwick

#endif  // HALDWICK_TESTS_SUPPORT_HANGING_LISTENER_H_
