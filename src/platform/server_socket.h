// MServerSocket: one listening TCP socket of the POP3 or the IMAP server (IPv4 by Open,
// IPv6 by Open6); the server has one per port and family.
//
// Open and Accept run on the server thread that owns the object; Close runs
// on the main thread, possibly while the owner is still inside Open or is
// blocked in Accept. The object does no logging: every failure leaves as an
// MError with its text.
#ifndef HALDWICK_PLATFORM_SERVER_SOCKET_H_
#define HALDWICK_PLATFORM_SERVER_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/listen_socket.h"

namespace haldwick {

// Connections that wait for their turn while a session is served. When the
// queue is full Linux does not refuse a connection: it completes the
// handshake and drops it on its side, so a client that waits for its
// greeting hangs (16 clients at once overflowed a queue of 8). The queue
// must be deeper than the number of clients that can come at once, so it is
// the deepest there is: Linux's SOMAXCONN, which is also the default of
// net.core.somaxconn. Each system cuts it to its own maximum (Windows too);
// a waiting connection costs the kernel little.
inline constexpr int kListenBacklog = 4096;

class MServerSocket {
 public:
  MServerSocket() = default;
  // Releases the listening socket (also one left by a failed Open), then ends
  // the socket use that Open began.
  ~MServerSocket();
  MServerSocket(const MServerSocket&) = delete;
  MServerSocket& operator=(const MServerSocket&) = delete;

  // Binds `address_text` (read as inet_addr reads it; "" means every
  // interface) on the low 16 bits of `port` and listens with a queue of
  // kListenBacklog.
  // Address reuse is on, so a restart binds the same port again at once.
  // Throws "Winsock Error.", "Socket Error.", "Bind Error." (also for a text
  // that is no address) or "Listen Error.". Once per object.
  void Open(std::int32_t port, const std::string& address_text);

  // The IPv6 socket: binds `address_text` ("::1", or "" for every address)
  // on the low 16 bits of `port` and listens. Returns false, with nothing
  // open, when the machine has no IPv6 (or not that address); throws the
  // texts of Open otherwise. Once per object, instead of Open.
  bool Open6(std::int32_t port, const std::string& address_text);

  // Blocks until a client connects; returns its connected descriptor, which
  // the caller owns, and fills `peer`. Throws "Accept Error." on failure, and
  // at once after Close.
  int Accept(SocketAddress4& peer);
  // The same for either family; `peer_address` receives the peer's address
  // in its shortest text form (an IPv4-mapped one as IPv4).
  int Accept(std::string* peer_address);

  // True between a successful Open or Open6 and Release.
  bool IsOpen() const noexcept { return ListenSocket.load() >= 0 && listening_; }

  // Blocks until one of `sockets` (each open) has a client to accept and
  // returns its index. Throws "Accept Error." when the wait fails or once
  // any of them is closed.
  static std::size_t WaitForClient(const std::vector<MServerSocket*>& sockets);

  // Any thread, returns at once: wakes an Accept that is blocked and makes
  // every later one fail, also when it comes before or during Open (Open
  // still completes).
  void Close() noexcept;

  // Owner thread, once it no longer accepts: releases the socket, so that
  // the next server can bind the port even before this object is gone.
  void Release() noexcept;

  // The port the socket is bound to, 0 before a successful bind.
  std::uint16_t LocalPort() const noexcept;

 private:
  // Written by the owner, read by Close on another thread. Only the owner
  // releases the descriptor, after its last Accept and under close_mutex_,
  // so Close never acts on a number that has been reused.
  std::atomic<int> ListenSocket{-1};
  std::int32_t Port = 0;
  SocketAddress4 LocalAddress;
  std::string AddressText;

  std::mutex close_mutex_;        // keeps Close, the end of Open and Release apart
  bool close_requested_ = false;  // guarded by close_mutex_
  bool socket_use_started_ = false;
  bool listening_ = false;
};

// The line that goes into the activity log just before the error line when
// the listening socket for `port` could not be opened: the port, why, and
// what to change ("POP3 port 110: Permission denied (ports below 1024 need
// privileges; ...)"). A port outside 1..65535 is no TCP port at all. With
// `tls_port` the port is the POP3S one, and the setting named is TLSPort.
std::string OpenFailureReason(std::int32_t port, const SystemFailure& failure,
                              bool tls_port = false);

// How the line above names one listening port: "IMAP port", its setting
// "IMAPPort", and the unprivileged port it suggests, "1143".
struct ListeningPortNames {
  const char* port;
  const char* setting;
  const char* unprivileged;
};
std::string OpenFailureReason(std::int32_t port, const SystemFailure& failure,
                              const ListeningPortNames& names);

// Whether `port` is a TCP port (1 to 65535).
constexpr bool IsTcpPort(std::int64_t port) { return port >= 1 && port <= 65535; }

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SERVER_SOCKET_H_
