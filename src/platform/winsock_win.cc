/*
 * Carries Winsock sockets as int descriptors and settles which thread closes one. A shared set,
 * guarded by one mutex, holds the numbers that WakeAndClose has already closed; CloseUnlessWoken
 * consumes such an entry instead of closing again, and FromSocket drops a stale one when the
 * number is reused.
 */
#include "platform/winsock_win.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace haldwick {
namespace {

std::mutex woken_mutex;
std::set<int>& Woken() {
  static std::set<int>* woken = new std::set<int>;  // never freed: workers may close at exit
  return *woken;
}

}  // namespace

bool EnsureWinsock() noexcept {
  // Initialization of a function-local static runs once even with concurrent callers, and a failed
  // start is remembered too.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int FromSocket(SOCKET s) noexcept {
  if (s == INVALID_SOCKET) return -1;
  const int fd = static_cast<int>(s);
  std::lock_guard<std::mutex> lock(woken_mutex);
  Woken().erase(fd);
  return fd;
}

void WakeAndClose(int fd) noexcept {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(woken_mutex);
  // A second wake finds the number present and returns, so the socket is not closed twice.
  if (!Woken().insert(fd).second) return;
  ::shutdown(AsSocket(fd), SD_BOTH);
  ::closesocket(AsSocket(fd));
}

void CloseUnlessWoken(int fd) noexcept {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(woken_mutex);
  if (Woken().erase(fd) == 0) ::closesocket(AsSocket(fd));
}

int WaitReady(int fd, bool for_write, std::chrono::milliseconds timeout) noexcept {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(AsSocket(fd), &ready);
  FD_SET(AsSocket(fd), &failed);  // a connect that failed shows here
  timeval tv{};
  timeval* limit = nullptr;
  if (timeout.count() >= 0) {
    // A negative timeout leaves limit null and waits without end. Others are capped at 24 days
    // (2,073,600,000 ms); 1500 ms becomes 1 s and 500,000 us.
    const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), 1000LL * 86400 * 24);
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>(ms % 1000 * 1000);
    limit = &tv;
  }
  const int r = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr, &failed,
                         limit);
  if (r == SOCKET_ERROR) return -1;
  if (r == 0) return 0;
  // A socket that is only in the failed set gives -1.
  return FD_ISSET(AsSocket(fd), &ready) ? 1 : -1;
}

bool SetNonBlocking(int fd, bool non_blocking) noexcept {
  u_long on = non_blocking ? 1 : 0;
  return ::ioctlsocket(AsSocket(fd), FIONBIO, &on) == 0;
}

}  // namespace haldwick
