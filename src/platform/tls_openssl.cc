#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "platform/socket_address.h"
#include "platform/tls_openssl_os.h"

namespace haldwick {

struct TlsContext::State {
  explicit State(SSL_CTX* c) : ctx(c) {}
  ~State() { SSL_CTX_free(ctx); }
  SSL_CTX* const ctx;
};

struct TlsStream::State {
  explicit State(SSL* s) : ssl(s) {}
  ~State() { SSL_free(ssl); }
  SSL* const ssl;
  // Whether the peer's own certificate has a name in subjectAltName; set
  // while the client handshake verifies it.
  bool leaf_names_a_host = true;
};

// How much of SendAll's records is handed to the transport at once.
constexpr std::size_t kGatheredSend = 1024 * 1024;

// The BIO that OpenSSL reads and writes: the stream's transport. It reports
// no retry, because the transport blocks.
struct TlsBackend {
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

TlsContext::TlsContext(std::unique_ptr<State> state) : state_(std::move(state)) { ++live_contexts; }

TlsContext::~TlsContext() {
  state_.reset();
  --live_contexts;
  ReleaseThreadStateIfUnused();
}

namespace {

SSL_CTX* NewContext(const SSL_METHOD* method) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) {
    ReleaseThreadStateIfUnused();
    throw std::bad_alloc();
  }
  return ctx;
}

// Opened first on our own for the system's reason; OpenSSL's would only say
// "system lib".
bool Readable(const std::string& path, std::string* reason) {
  std::FILE* file = OpenForReading(path);
  if (file == nullptr) {
    *reason = "cannot read " + path + ": " + std::generic_category().message(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// The passphrase of an encrypted key: none, and a note that one was asked
// for. Nobody is there to type one, and OpenSSL's own prompt would wait on
// the terminal or read standard input.
int NoPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

// Why a key did not load: the first of OpenSSL's errors, the cause, rather
// than the last, which only says that a PEM read failed.
std::string KeyFailureReason() {
  const unsigned long code = ERR_peek_error();
  if (ERR_GET_LIB(code) == ERR_LIB_OSSL_DECODER && ERR_GET_REASON(code) == ERR_R_UNSUPPORTED) {
    return "no PEM key of a known type";
  }
  const char* text = code == 0 ? nullptr : ERR_reason_error_string(code);
  return text != nullptr ? text : "not PEM";
}

std::string Sha256Fingerprint(const X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::ForClient(const std::string& ca_file, std::string* reason) {
  SSL_CTX* ctx = NewContext(TLS_client_method());
  std::unique_ptr<TlsContext> context(new TlsContext(std::make_unique<State>(ctx)));
  // Older protocols are refused; ciphers and security level stay OpenSSL's.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The transport is read in whole buffers, not one record header at a time.
  SSL_CTX_set_read_ahead(ctx, 1);
  if (ca_file.empty()) {
    if (!UseSystemTrustStore(ctx, reason)) return nullptr;
    return context;
  }
  if (!Readable(ca_file, reason)) return nullptr;
  if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    *reason = "no certificate in " + ca_file + " (" + OpenSslReason("not PEM") + ")";
    return nullptr;
  }
  return context;
}

std::unique_ptr<TlsContext> TlsContext::ForServer(const std::string& cert_file,
                                                  const std::string& key_file,
                                                  std::string* reason) {
  SSL_CTX* ctx = NewContext(TLS_server_method());
  std::unique_ptr<TlsContext> context(new TlsContext(std::make_unique<State>(ctx)));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // For TLS 1.2 only the AEAD suites with forward secrecy: the CBC ones
  // (with SHA-1 or not) have a history of padding-oracle attacks, and every
  // client that speaks TLS 1.2 has AES-GCM. TLS 1.3 has nothing else.
  //
  // Of the suites a client offers, the server picks the cheapest to run:
  // AES-128-GCM, which the processor's AES instructions make the fastest,
  // unless the client puts ChaCha20 first, as one without those
  // instructions does, for which ChaCha20 is the faster. AES-256 comes last.
  if (SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM+AES128:ECDHE+CHACHA20:ECDHE+AESGCM") != 1 ||
      SSL_CTX_set_ciphersuites(
          ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384") != 1) {
    throw std::bad_alloc();
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  SSL_CTX_set_read_ahead(ctx, 1);
  // One session per connection, and no tickets: nothing to resume.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  if (!Readable(cert_file, reason) || !Readable(key_file, reason)) return nullptr;
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    *reason = "no certificate in " + cert_file + " (" + OpenSslReason("not PEM") + ")";
    return nullptr;
  }
  bool passphrase_asked = false;
  SSL_CTX_set_default_passwd_cb(ctx, &NoPassphrase);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, &passphrase_asked);
  const int key_loaded = SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  if (key_loaded != 1) {
    const unsigned long code = ERR_peek_last_error();
    // OpenSSL checks the pair as it loads the key.
    if (ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH ||
        ERR_GET_REASON(code) == X509_R_KEY_TYPE_MISMATCH) {
      *reason = "the key in " + key_file + " does not match the certificate in " + cert_file;
    } else {
      *reason = "no private key in " + key_file + " (" +
                (passphrase_asked ? "the key is encrypted; give it without a passphrase"
                                  : KeyFailureReason()) +
                ")";
    }
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *reason = "the key in " + key_file + " does not match the certificate in " + cert_file;
    return nullptr;
  }
  context->fingerprint_ = Sha256Fingerprint(SSL_CTX_get0_certificate(ctx));
  return context;
}

namespace {

// Frees what OpenSSL handed out, when the scope ends.
template <typename T, void (*Free)(T*)>
struct Owned {
  explicit Owned(T* p) : ptr(p) {
    if (ptr == nullptr) throw std::bad_alloc();
  }
  ~Owned() { Free(ptr); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* ptr;
};

void FreeBio(BIO* bio) { BIO_free(bio); }

std::string PemOf(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

bool MakeSelfSignedCertificate(const std::vector<std::string>& names, int days,
                               const std::string& cert_file, const std::string& key_file,
                               std::string* reason) {
  ERR_clear_error();
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Owned<X509, X509_free> cert(X509_new());
  X509_set_version(cert.ptr, X509_VERSION_3);
  // A random serial, so that a client that kept an older certificate of
  // this name never confuses the two.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) throw std::bad_alloc();
  serial_bytes[0] &= 0x7F;  // positive
  Owned<BIGNUM, BN_free> serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
  BN_to_ASN1_INTEGER(serial.ptr, X509_get_serialNumber(cert.ptr));
  X509_gmtime_adj(X509_getm_notBefore(cert.ptr), 0);
  X509_time_adj_ex(X509_getm_notAfter(cert.ptr), days, 0, nullptr);
  X509_set_pubkey(cert.ptr, key.ptr);
  X509_NAME* subject = X509_get_subject_name(cert.ptr);
  const std::string common_name = names.empty() ? "localhost" : names.front();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.ptr, subject);
  std::string alt_names;
  for (const std::string& name : names) {
    const bool is_address = IsDottedQuad(name) || IsIPv6Address(name);
    if (!alt_names.empty()) alt_names += ',';
    alt_names += (is_address ? "IP:" : "DNS:") + name;
  }
  // A server certificate, not a CA: clients trust it by itself. No key
  // usage, so that OpenSSL still takes it for self-signed.
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.ptr, cert.ptr, nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_subject_key_identifier, "hash"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, alt_names},
  };
  for (const auto& [nid, value] : extensions) {
    if (nid == NID_subject_alt_name && value.empty()) continue;
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (extension == nullptr) {
      *reason = "cannot make the certificate (" + OpenSslReason("bad extension") + ")";
      return false;
    }
    X509_add_ext(cert.ptr, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert.ptr, key.ptr, EVP_sha256()) == 0) {
    *reason = "cannot sign the certificate (" + OpenSslReason("no reason given") + ")";
    return false;
  }
  Owned<BIO, FreeBio> key_pem(BIO_new(BIO_s_mem()));
  Owned<BIO, FreeBio> cert_pem(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(key_pem.ptr, key.ptr, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_pem.ptr, cert.ptr) != 1) {
    throw std::bad_alloc();
  }
  std::string key_text = PemOf(key_pem.ptr);
  const bool written = WritePrivateFile(key_file, key_text, reason) &&
                       WritePrivateFile(cert_file, PemOf(cert_pem.ptr), reason);
  OPENSSL_cleanse(key_text.data(), key_text.size());
  if (!written) RemovePrivateFile(key_file);
  return written;
}

TlsStream::TlsStream(const TlsContext& context, Connection& transport,
                     std::chrono::milliseconds stall_limit)
    : transport_(transport), stall_limit_(stall_limit) {
  SSL* ssl = SSL_new(context.state_->ctx);
  if (ssl == nullptr) throw std::bad_alloc();
  state_ = std::make_unique<State>(ssl);
  BIO* bio = BIO_new(TlsBackend::Method());
  if (bio == nullptr) throw std::bad_alloc();
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);  // the session owns it now
}

TlsStream::~TlsStream() = default;

long TlsStream::ReadTransport(char* buffer, std::size_t size) {
  last_transport_result_ = transport_.Receive(buffer, size, stall_limit_);
  return last_transport_result_;
}

bool TlsStream::WriteTransport(std::string_view data) {
  if (gathering_) {
    gathered_.append(data);
    if (gathered_.size() < kGatheredSend) return true;
    data = gathered_;
  }
  const bool sent = transport_.SendAll(data);
  gathered_.clear();
  if (sent) return true;
  transport_send_failed_ = true;
  return false;
}

std::string TlsStream::FailureReason(int ssl_error) const {
  // What the transport did explains more than OpenSSL's echo of it.
  std::string transport = TransportFailureReason();
  if (!transport.empty()) return transport;
  if (ssl_error == SSL_ERROR_SSL) return OpenSslReason("protocol error");
  return OpenSslReason("TLS error");
}

namespace {

// Whether `certificate` has a DNS name or an address in its subjectAltName.
bool NamesAHost(const X509* certificate) {
  GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    found = name->type == GEN_DNS || name->type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The verification's call for each certificate of the chain: notes what the
// peer's own names, and leaves the verdict as it is.
int NoteLeafNames(int verdict, X509_STORE_CTX* store) {
  if (X509_STORE_CTX_get_error_depth(store) != 0) return verdict;
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  auto* names_a_host = ssl != nullptr ? static_cast<bool*>(SSL_get_app_data(ssl)) : nullptr;
  if (names_a_host != nullptr && leaf != nullptr) *names_a_host = NamesAHost(leaf);
  return verdict;
}

}  // namespace

TlsHandshake TlsStream::Connect(const std::string& peer_host) {
  ERR_clear_error();
  reason_.clear();
  SSL* const ssl = state_->ssl;
  SSL_set_app_data(ssl, &state_->leaf_names_a_host);
  SSL_set_verify(ssl, SSL_VERIFY_PEER, &NoteLeafNames);
  if (IsDottedQuad(peer_host) || IsIPv6Address(peer_host)) {
    // No SNI for an address; the certificate must list the address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), peer_host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, peer_host.c_str());
    // The names in subjectAltName only, never the subject's CN: RFC 9525
    // forbids that fallback, and browsers refuse such certificates.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                               X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    SSL_set1_host(ssl, peer_host.c_str());
  }
  const int r = SSL_connect(ssl);
  if (r == 1) return TlsHandshake::kDone;
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK) {
    reason_ = X509_verify_cert_error_string(verified);
    if ((verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) &&
        !state_->leaf_names_a_host) {
      // Say so: "hostname mismatch" would send the user looking for a typo.
      reason_ = "the certificate names no host in subjectAltName";
    }
    return TlsHandshake::kCertificate;
  }
  reason_ = FailureReason(SSL_get_error(ssl, r));
  return TlsHandshake::kFailed;
}

TlsHandshake TlsStream::Accept() {
  ERR_clear_error();
  reason_.clear();
  const int r = SSL_accept(state_->ssl);
  if (r == 1) return TlsHandshake::kDone;
  reason_ = FailureReason(SSL_get_error(state_->ssl, r));
  return TlsHandshake::kFailed;
}

long TlsStream::Receive(char* buffer, std::size_t size, std::chrono::milliseconds) {
  SSL* const ssl = state_->ssl;
  ERR_clear_error();
  const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
  if (n > 0) return n;
  const int error = SSL_get_error(ssl, n);
  if (error == SSL_ERROR_ZERO_RETURN) return kClosed;
  if (last_transport_result_ == Connection::kClosed) {
    reason_ = "the connection ended without the TLS close alert";
    return kEndedWithoutAlert;
  }
  reason_ = FailureReason(error);
  return last_transport_result_ == Connection::kTimedOut ? kTimedOut : kFailed;
}

bool TlsStream::HasBufferedInput() const { return SSL_has_pending(state_->ssl) == 1; }

bool TlsStream::SendAll(std::string_view data) {
  SSL* const ssl = state_->ssl;
  // A record is at most 16 KiB. Sent one by one, the records of a large
  // reply are segments smaller than loopback's, which the peer may leave
  // unacknowledged for its delayed-ACK time while a full send buffer waits
  // for that ACK: 40 ms lost now and then within one message.
  gathering_ = true;
  bool sent = true;
  while (sent && !data.empty()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
    const int n = SSL_write(ssl, data.data(), chunk);
    if (n <= 0) {
      reason_ = FailureReason(SSL_get_error(ssl, n));
      sent = false;
    } else {
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  gathering_ = false;
  if (sent && !gathered_.empty() && !WriteTransport(gathered_)) {
    reason_ = FailureReason(SSL_ERROR_SYSCALL);
    sent = false;
  }
  gathered_.clear();
  return sent;
}

void TlsStream::SendCloseAlert() noexcept {
  ERR_clear_error();
  SSL_shutdown(state_->ssl);
  ERR_clear_error();
}

namespace {

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  BIO_free(bio);
  return text;
}

}  // namespace

TlsPeerSummary TlsStream::PeerSummary() const {
  TlsPeerSummary summary;
  SSL* const ssl = state_->ssl;
  if (SSL_is_init_finished(ssl)) {
    summary.protocol = SSL_get_version(ssl);
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
      summary.cipher = SSL_CIPHER_get_name(cipher);
    }
  }
  if (X509* cert = SSL_get0_peer_certificate(ssl)) {
    summary.subject = NameText(X509_get_subject_name(cert));
    summary.issuer = NameText(X509_get_issuer_name(cert));
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) == 1) {
      summary.has_expiry = true;
      summary.days_left = days;
    }
  }
  return summary;
}

}  // namespace haldwick
