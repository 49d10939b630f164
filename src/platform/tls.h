// TLS over a connection that is already open, on OpenSSL 3 on both systems
// (tls_openssl.cc; where the trusted roots come from and how the key file
// is kept private are in tls_openssl_posix.cc and tls_openssl_win.cc). The
// encrypted bytes come and go through a Connection, so the
// same stream runs over the fetch worker's socket (client role) and over a
// connection the POP3 server accepted (server role). Nothing above the
// platform layer sees either library.
//
// Verification is always on: TLS 1.2 or later, the library's default ciphers
// and security level (the server role offers TLS 1.2 with the ECDHE AES-GCM
// and ChaCha20-Poly1305 suites only), the peer's chain checked against the
// system trust store or a PEM file of trusted certificates, and its name or
// address checked against the certificate's subjectAltName, never its CN.
// The server role asks no certificate of its clients: they log in with a
// password inside the encrypted session.
#ifndef HALDWICK_PLATFORM_TLS_H_
#define HALDWICK_PLATFORM_TLS_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/connection.h"

namespace haldwick {

// The settings that streams of one role share. Made and destroyed on the
// same thread; when the last context that a thread made is gone, OpenSSL's
// state for that thread is given back (so a worker that is done with TLS
// leaves nothing behind, whenever its thread ends).
class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // The client role. `ca_file` names a PEM file whose certificates are
  // trusted instead of the system's store; empty means the system's store
  // (OpenSSL's default paths, or the certificates of Windows' ROOT and CA
  // stores). Returns null when the file cannot be read or
  // holds no certificate, with the reason in *reason ("cannot read
  // /x/ca.pem: No such file or directory").
  static std::unique_ptr<TlsContext> ForClient(const std::string& ca_file, std::string* reason);

  // The server role with the certificate chain in `cert_file` (the server's
  // own certificate first) and its private key in `key_file`, both PEM.
  // Returns null when either cannot be read or they do not belong together,
  // with the reason ("cannot read /x/key.pem: Permission denied", "the key
  // does not match the certificate").
  static std::unique_ptr<TlsContext> ForServer(const std::string& cert_file,
                                               const std::string& key_file, std::string* reason);

  // The SHA-256 fingerprint of the server's certificate as colon-separated
  // upper-case hex pairs ("3A:0F:..."), what mail clients show; empty for
  // the client role.
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  friend class TlsStream;
  struct State;  // the library's context
  explicit TlsContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::string fingerprint_;
};

// Makes a new ECDSA P-256 key and a self-signed certificate valid from now
// for `days`, whose subject is the first of `names` and whose alternative
// names are all of them (an IPv4 or IPv6 address text becomes an address
// entry, anything else a DNS name), and writes them as PEM to `cert_file`
// and `key_file`, both readable by their owner only, as every file the
// gateway makes. False with the reason when a file cannot be written; then
// neither file is left behind.
bool MakeSelfSignedCertificate(const std::vector<std::string>& names, int days,
                               const std::string& cert_file, const std::string& key_file,
                               std::string* reason);

// How a handshake ended.
enum class TlsHandshake {
  kDone,
  kFailed,       // no common protocol or cipher, garbage, the peer closed, a stall or a stop
  kCertificate,  // the peer's chain or name did not verify
};

// What a user checks of a client session: the protocol and cipher, and the
// server certificate's subject, issuer and whole days until it expires
// (negative: expired that long ago). Empty texts for what is not known;
// the certificate's fields also after a handshake refused for it, when the
// library kept it.
struct TlsPeerSummary {
  std::string protocol;
  std::string cipher;
  std::string subject;
  std::string issuer;
  bool has_expiry = false;
  long days_left = 0;
};

// One TLS session over `transport`, used by one thread at a time. The
// transport must outlive the stream. A stop from another thread acts on the
// transport (shut it down): the call blocked in it then fails at once.
class TlsStream final : public Connection {
 public:
  // A Receive result beside those of Connection: the transport ended without
  // the peer's close alert, so what came before may be cut short.
  static constexpr long kEndedWithoutAlert = -3;

  // `stall_limit` is handed to every transport receive as its timeout.
  TlsStream(const TlsContext& context, Connection& transport,
            std::chrono::milliseconds stall_limit);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The client handshake with `peer_host`: a name goes out as SNI and must
  // match the certificate; an IPv4 or IPv6 address (no brackets) is sent no SNI and must be
  // among the certificate's addresses. After kFailed or kCertificate,
  // reason() says why ("certificate has expired", "hostname mismatch",
  // "unsupported protocol", "the peer closed the connection").
  TlsHandshake Connect(const std::string& peer_host);

  // The server handshake, for a stream over a server context: kDone or
  // kFailed, with the reason ("wrong version number" for a client that
  // sends no TLS, "no progress for 30 s" for one that stalls).
  TlsHandshake Accept();

  // After a done handshake. Receive returns a byte count, kClosed after the
  // peer's close alert, kEndedWithoutAlert, kTimedOut or kFailed (reason()
  // says why). `timeout` is unused: each transport receive has the stall
  // limit.
  long Receive(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  bool SendAll(std::string_view data) override;
  // The transport's: it carries every byte.
  void SetSendTimeout(std::chrono::milliseconds timeout) override {
    transport_.SetSendTimeout(timeout);
  }
  bool SendTimedOut() const override { return transport_.SendTimedOut(); }

  // Whether bytes the transport brought wait inside the stream, so that a
  // wait on the socket alone would miss them.
  bool HasBufferedInput() const;

  // After Connect, done or not.
  TlsPeerSummary PeerSummary() const;

  // Sends the close alert; a failure is of no consequence.
  void SendCloseAlert() noexcept;

  const std::string& reason() const { return reason_; }

 private:
  friend struct TlsBackend;  // the library's reads and writes of the transport
  long ReadTransport(char* buffer, std::size_t size);
  bool WriteTransport(std::string_view data);
  // The reason of the failed call that gave `ssl_error`.
  std::string FailureReason(int ssl_error) const;
  // Why the transport under the stream failed, or empty when it did not;
  // the same words on every system.
  std::string TransportFailureReason() const;

  struct State;  // the library's session
  Connection& transport_;
  const std::chrono::milliseconds stall_limit_;
  std::unique_ptr<State> state_;
  long last_transport_result_ = 1;  // of the last receive: > 0, kClosed, kFailed, kTimedOut
  bool transport_send_failed_ = false;
  // SendAll gathers the records that the library makes and hands them to the
  // transport a large piece at a time.
  bool gathering_ = false;
  std::string gathered_;
  std::string reason_;
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_TLS_H_
