/*
 * Takes one listening socket from creation to release, and words the reason when opening fails.
 * Open or Open6 starts socket use, creates the descriptor, binds and listens; WaitForClient and
 * the Accept methods then work on it until Release. The owner and a closing thread share the
 * atomic ListenSocket, while close_requested_ remembers a Close that came too early to wake
 * anything. A step that throws leaves the cleanup to the destructor.
 */
#include "platform/server_socket.h"

#include "platform/error.h"

namespace haldwick {

MServerSocket::~MServerSocket() {
  Release();
  if (socket_use_started_) EndSocketUse();
}

void MServerSocket::Open(std::int32_t port, const std::string& address_text) {
  Port = port;
  AddressText = address_text;

  if (!StartSocketUse()) throw MError("Winsock Error.");
  // Set as soon as the start succeeds, so the destructor balances it even when a later step
  // throws.
  socket_use_started_ = true;

  LocalAddress = SocketAddress4{};
  // The unsigned cast and mask keep the low 16 bits: 65537 binds port 1, and -1 binds 65535.
  LocalAddress.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(Port) & 0xFFFFu);
  // Linux binds even to 255.255.255.255, inet_addr's failure value, so a
  // text that is no address is refused at the bind step itself.
  const bool address_ok = ParseBindAddress(AddressText, &LocalAddress.address);

  int fd = CreateStreamSocket();
  if (fd < 0) throw MError("Socket Error.");
  // Stored before the bind, so that a throw below still leaves the descriptor where Release finds
  // it.
  ListenSocket.store(fd);

  AllowAddressReuse(fd);  // a restart must not wait for lingering connections
  if (!address_ok || !BindSocket(fd, LocalAddress)) throw MError("Bind Error.");
  if (!ListenOn(fd, kListenBacklog)) throw MError("Listen Error.");
  listening_ = true;

  // A Close that came while the socket was not yet listening had nothing to
  // wake; apply it now, so that no Accept after a Close can block.
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (close_requested_) ShutdownSocket(fd);
}

bool MServerSocket::Open6(std::int32_t port, const std::string& address_text) {
  Port = port;
  AddressText = address_text;
  if (!StartSocketUse()) throw MError("Winsock Error.");
  socket_use_started_ = true;
  int fd = CreateStreamSocket6();
  if (fd < 0) return false;  // no IPv6 in this system
  ListenSocket.store(fd);
  AllowAddressReuse(fd);
  switch (BindSocket6(fd, AddressText,
                      static_cast<std::uint16_t>(static_cast<std::uint32_t>(Port) & 0xFFFFu))) {
    case Bind6::kDone:
      break;
    case Bind6::kNoIPv6:
      // Closes the descriptor now, since false promises that nothing is open; the throw below
      // leaves that to the destructor.
      Release();
      return false;
    case Bind6::kFailed:
      throw MError("Bind Error.");
  }
  if (!ListenOn(fd, kListenBacklog)) throw MError("Listen Error.");
  listening_ = true;
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (close_requested_) ShutdownSocket(fd);
  return true;
}

int MServerSocket::Accept(std::string* peer_address) {
  int fd = ListenSocket.load();
  if (fd < 0) throw MError("Accept Error.");
  int connected = AcceptAnyOn(fd, peer_address);
  if (connected < 0) throw MError("Accept Error.");
  return connected;
}

std::size_t MServerSocket::WaitForClient(const std::vector<MServerSocket*>& sockets) {
  std::vector<int> fds;
  for (MServerSocket* socket : sockets) {
    {
      // The inner scope drops the lock before the wait, so a Close can still take it and wake the
      // caller.
      std::lock_guard<std::mutex> lock(socket->close_mutex_);
      if (socket->close_requested_) throw MError("Accept Error.");
    }
    // Pushed in the order of `sockets`, so the index from the wait fits both lists.
    fds.push_back(socket->ListenSocket.load());
  }
  // A Close after the test above shuts its socket down, which ends the wait.
  const int ready = WaitForAcceptable(fds);
  if (ready < 0) throw MError("Accept Error.");
  return static_cast<std::size_t>(ready);
}

int MServerSocket::Accept(SocketAddress4& peer) {
  int fd = ListenSocket.load();
  if (fd < 0) throw MError("Accept Error.");
  int connected = AcceptOn(fd, &peer);
  if (connected < 0) throw MError("Accept Error.");
  return connected;
}

void MServerSocket::Close() noexcept {
  std::lock_guard<std::mutex> lock(close_mutex_);
  close_requested_ = true;
  ShutdownSocket(ListenSocket.load());
}

void MServerSocket::Release() noexcept {
  std::lock_guard<std::mutex> lock(close_mutex_);
  // The exchange leaves -1 behind, so the destructor's Release after an explicit one does not
  // close the same number twice.
  CloseSocket(ListenSocket.exchange(-1));
}

std::uint16_t MServerSocket::LocalPort() const noexcept {
  int fd = ListenSocket.load();
  return fd < 0 ? 0 : LocalPortOf(fd);
}

std::string OpenFailureReason(std::int32_t port, const SystemFailure& failure, bool tls_port) {
  return OpenFailureReason(port, failure,
                           tls_port ? ListeningPortNames{"POP3S port", "TLSPort", "1995"}
                                    : ListeningPortNames{"POP3 port", "Port", "1110"});
}

std::string OpenFailureReason(std::int32_t port, const SystemFailure& failure,
                              const ListeningPortNames& names) {
  const std::string setting = names.setting;
  std::string line = std::string(names.port) + " " + std::to_string(port) + ": ";
  // Judged on the unmasked number, ahead of any system reason: Open would turn 70000 into 4464.
  if (!IsTcpPort(port)) {
    return line + "not a TCP port (1 to 65535); set " + setting +
           " in Haldwick.INI or in Preferences";
  }
  line += failure.text.empty() ? "the socket could not be opened" : failure.text;
  // Port 110 gets "set Port=1110" here; from 1024 up a privilege failure gets no such advice.
  if (failure.needs_privilege && port < 1024) {
    line += " (ports below 1024 need privileges; set " + setting + "=" + names.unprivileged +
            " and point the mail client at it)";
  } else if (failure.address_in_use) {
    line += " (another program listens on it; stop it, or set another " + setting + ")";
  }
  return line;
}

}  // namespace haldwick
