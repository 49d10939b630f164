#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <system_error>

#include "platform/listen_socket.h"

namespace haldwick {

// The BIO that OpenSSL reads and writes: the stream's transport. It reports
// no retry, because the transport blocks.
struct TlsTransportBio {
  static TlsStream* Stream(BIO* bio) { return static_cast<TlsStream*>(BIO_get_data(bio)); }

  static int Write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    if (length <= 0) return 0;
    return Stream(bio)->WriteTransport(std::string_view(data, static_cast<std::size_t>(length)))
               ? length
               : -1;
  }

  static int Read(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    if (size <= 0) return 0;
    const long n = Stream(bio)->ReadTransport(buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    return n == Connection::kClosed ? 0 : -1;
  }

  static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

  static int Create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static const BIO_METHOD* Method() {
    // Made once and kept for the life of the process.
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m =
          BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "haldwick transport");
      if (m == nullptr) throw std::bad_alloc();
      BIO_meth_set_write(m, &Write);
      BIO_meth_set_read(m, &Read);
      BIO_meth_set_ctrl(m, &Control);
      BIO_meth_set_create(m, &Create);
      return m;
    }();
    return method;
  }
};

namespace {

// OpenSSL's words for the newest error of this thread, or `fallback`.
std::string OpenSslReason(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return fallback;
  const char* text = ERR_reason_error_string(code);
  if (text != nullptr) return text;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof(buffer));
  return buffer;
}

// Contexts alive that this thread made.
thread_local int live_contexts = 0;

// OpenSSL keeps state per thread (its error queue, its random generators)
// until the thread exits. A worker that is done with TLS gives it back at
// once, so that nothing of it outlives the work, whenever the thread itself
// ends.
void ReleaseThreadStateIfUnused() {
  if (live_contexts == 0) OPENSSL_thread_stop();
}

}  // namespace

TlsContext::TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) { ++live_contexts; }

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
  --live_contexts;
  ReleaseThreadStateIfUnused();
}

std::unique_ptr<TlsContext> TlsContext::ForClient(const std::string& ca_file, std::string* reason) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    ReleaseThreadStateIfUnused();
    throw std::bad_alloc();
  }
  std::unique_ptr<TlsContext> context(new TlsContext(ctx));
  // Older protocols are refused; ciphers and security level stay OpenSSL's.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The transport is read in whole buffers, not one record header at a time.
  SSL_CTX_set_read_ahead(ctx, 1);
  if (ca_file.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      *reason = "cannot use the system's trust store (" + OpenSslReason("no reason given") + ")";
      return nullptr;
    }
    return context;
  }
  // Opened first on our own for the system's reason; OpenSSL's would only
  // say "system lib".
  std::FILE* file = std::fopen(ca_file.c_str(), "rb");
  if (file == nullptr) {
    *reason = "cannot read " + ca_file + ": " + std::generic_category().message(errno);
    return nullptr;
  }
  std::fclose(file);
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    *reason = "no certificate in " + ca_file + " (" + OpenSslReason("not PEM") + ")";
    return nullptr;
  }
  return context;
}

TlsStream::TlsStream(const TlsContext& context, Connection& transport,
                     std::chrono::milliseconds stall_limit)
    : transport_(transport), stall_limit_(stall_limit) {
  ssl_ = SSL_new(context.get());
  if (ssl_ == nullptr) throw std::bad_alloc();
  BIO* bio = BIO_new(TlsTransportBio::Method());
  if (bio == nullptr) {
    SSL_free(ssl_);
    throw std::bad_alloc();
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);  // the session owns it now
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

long TlsStream::ReadTransport(char* buffer, std::size_t size) {
  last_transport_result_ = transport_.Receive(buffer, size, stall_limit_);
  return last_transport_result_;
}

bool TlsStream::WriteTransport(std::string_view data) {
  if (transport_.SendAll(data)) return true;
  transport_send_failed_ = true;
  return false;
}

std::string TlsStream::FailureReason(int ssl_error) const {
  // What the transport did explains more than OpenSSL's echo of it.
  if (transport_send_failed_) return "the connection failed while sending, or was stopped";
  if (last_transport_result_ == Connection::kClosed) return "the peer closed the connection";
  if (last_transport_result_ == Connection::kTimedOut) {
    const auto ms = stall_limit_.count();
    return "no progress for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  if (last_transport_result_ == Connection::kFailed) {
    return "the connection failed, or was stopped";
  }
  if (ssl_error == SSL_ERROR_SSL) return OpenSslReason("protocol error");
  return OpenSslReason("TLS error");
}

TlsHandshake TlsStream::Connect(const std::string& peer_host) {
  ERR_clear_error();
  reason_.clear();
  if (IsDottedQuad(peer_host)) {
    // No SNI for an address; the certificate must list the address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), peer_host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, peer_host.c_str());
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl_, peer_host.c_str());
  }
  const int r = SSL_connect(ssl_);
  if (r == 1) return TlsHandshake::kDone;
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    reason_ = X509_verify_cert_error_string(verified);
    return TlsHandshake::kCertificate;
  }
  reason_ = FailureReason(SSL_get_error(ssl_, r));
  return TlsHandshake::kFailed;
}

long TlsStream::Receive(char* buffer, std::size_t size, std::chrono::milliseconds) {
  ERR_clear_error();
  const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
  if (n > 0) return n;
  const int error = SSL_get_error(ssl_, n);
  if (error == SSL_ERROR_ZERO_RETURN) return kClosed;
  if (last_transport_result_ == Connection::kClosed) {
    reason_ = "the connection ended without the TLS close alert";
    return kEndedWithoutAlert;
  }
  reason_ = FailureReason(error);
  return last_transport_result_ == Connection::kTimedOut ? kTimedOut : kFailed;
}

bool TlsStream::SendAll(std::string_view data) {
  while (!data.empty()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = SSL_write(ssl_, data.data(), chunk);
    if (n <= 0) {
      reason_ = FailureReason(SSL_get_error(ssl_, n));
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TlsStream::SendCloseAlert() noexcept {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace haldwick
