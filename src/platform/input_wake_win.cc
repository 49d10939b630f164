/*
 * Lets WSAPoll watch a socket and a wake-up channel together; Winsock must be started first, or no
 * channel is made. Wake sends a datagram that stays queued until a Wait drains it. A wake is
 * reported ahead of input, which stays readable for the next Wait.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/input_wake.h"

namespace haldwick {

// Windows polls sockets only, so the wake-up channel is a UDP socket on the
// loopback address that sends to itself.
InputWake::InputWake() noexcept {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof at;
  u_long non_blocking = 1;
  // Port 0 lets the system choose one; getsockname puts it in `at`, and connecting there lets send
  // go without an address.
  if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
    ::closesocket(s);
    return;
  }
  read_end_ = static_cast<int>(s);
  write_end_ = read_end_;
}

InputWake::~InputWake() {
  // Both ends are one socket, so it is closed once.
  if (read_end_ >= 0) ::closesocket(static_cast<SOCKET>(read_end_));
}

void InputWake::Wake() noexcept {
  if (write_end_ < 0) return;
  const char byte = 1;
  ::send(static_cast<SOCKET>(write_end_), &byte, 1, 0);
}

InputWake::Result InputWake::Wait(int socket_fd, std::chrono::milliseconds timeout) {
  if (read_end_ < 0) return Result::kFailed;
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(socket_fd), POLLRDNORM, 0},
                      {static_cast<SOCKET>(read_end_), POLLRDNORM, 0}};
  // Capped to fit an int: 3,000,000,000 ms would turn negative and wait for ever.
  const int wait =
      timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
  const int ready = ::WSAPoll(fds, 2, wait);
  if (ready < 0) return Result::kFailed;
  if (ready == 0) return Result::kTimedOut;
  if (fds[1].revents != 0) {
    char drain[64];
    while (::recv(static_cast<SOCKET>(read_end_), drain, sizeof drain, 0) > 0) {
    }
    return Result::kWoken;
  }
  return Result::kInput;
}

}  // namespace haldwick
