// The system calls under the socket code that both systems share: each
// system's socket files (name_posix.cc, name_win.cc) give these on our own
// types, and name.cc holds what is the same on both. Internal to the
// platform layer. A call that fails records its reason (failure_reason.h).
#ifndef HALDWICK_PLATFORM_SOCKET_SYSTEM_H_
#define HALDWICK_PLATFORM_SOCKET_SYSTEM_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.h"

namespace haldwick {

// The resolver (getaddrinfo, getnameinfo).
// Every IPv4 and IPv6 address the system lists for `name`, in its order;
// false when it lists none.
bool LookUpAddresses(const std::string& name, std::vector<SocketAddress>* found);
// The name a reverse lookup gives for `address`, or "" when there is none;
// never the address echoed back as text.
std::string NameOfAddress(const SocketAddress& address);

// A client socket: non-blocking and not inherited by child processes.
int NewClientSocket(bool ipv6) noexcept;
enum class ConnectStart { kConnected, kPending, kFailed };
ConnectStart StartConnect(int fd, const SocketAddress& to) noexcept;
// Once a pending connect's socket is writable: whether it connected.
bool ConnectSucceeded(int fd) noexcept;
// Waits until `fd` is readable (or writable), for at most `timeout` (a
// negative one waits for ever): 1 ready, 0 timed out, -1 failed or closed.
int WaitReady(int fd, bool for_write, std::chrono::milliseconds timeout) noexcept;
// One send or receive on a non-blocking socket: the byte count (0 at the
// peer's close for a receive), or -1, with *would_block telling "try again
// once ready" from a failure. Never raises SIGPIPE.
long SendSome(int fd, std::string_view data, bool* would_block) noexcept;
long ReceiveSome(int fd, char* buffer, std::size_t size, bool* would_block) noexcept;
// Records the system's "timed out" as the reason.
void RecordTimedOut() noexcept;
// Bytes sent on `fd` but not yet taken by the peer, or -1 when the system
// cannot tell.
int QueuedBytes(int fd) noexcept;

// The one send loop of the client socket and the accepted connection
// (socket_send.cc): sends the whole of `data` on `fd` without blocking in
// the send itself, waiting for room between sends. It fails once `shut_down`
// is set, or a wait is past `deadline` (max(): none); kTimedOut (with the
// system's "timed out" as the reason) when the peer took nothing for
// `stall_limit` (negative: no limit). Progress is a send that takes bytes
// or, where the system tells, a shorter queue: the socket reports room only
// once much of its queue has drained, so a slow reader would look stalled.
enum class SendEnd { kSent, kFailed, kTimedOut };
SendEnd SendWithStallLimit(int fd, std::string_view data, std::chrono::milliseconds stall_limit,
                           std::chrono::steady_clock::time_point deadline,
                           const std::atomic<bool>& shut_down) noexcept;

// A listening socket's accept: the connected descriptor (not inherited,
// sent without Nagle's delay) and its peer, or -1.
int AcceptWithPeer(int fd, SocketAddress* peer) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SOCKET_SYSTEM_H_
