// The TLS stream on SChannel, the system's own TLS. SChannel checks no
// certificate here (manual validation): the chain is built with the
// system's chain engine against the system's roots or the certificates of
// the trust file, and the name or address is matched by our own rules, so
// that both systems accept and refuse the same certificates and say why in
// the same words.
#include "platform/tls.h"

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "platform/listen_socket.h"
#include "platform/win_text.h"

namespace haldwick {

namespace {

using Bytes = std::string;  // DER and key material, byte for byte

std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", code);
  return text;
}

// Our words for what SChannel reports; the code goes with them, as Wine and
// older systems have no text of their own for most of these.
std::string StatusReason(SECURITY_STATUS status) {
  const char* text = nullptr;
  switch (status) {
    case SEC_E_ILLEGAL_MESSAGE: text = "unexpected or badly formatted message"; break;
    case SEC_E_UNSUPPORTED_FUNCTION: text = "unsupported protocol or function"; break;
    case SEC_E_ALGORITHM_MISMATCH: text = "no protocol or cipher in common"; break;
    case SEC_E_DECRYPT_FAILURE: text = "decryption failed"; break;
    case SEC_E_MESSAGE_ALTERED: text = "the message was altered"; break;
    case SEC_E_INTERNAL_ERROR: text = "internal error of the system's TLS"; break;
    case SEC_E_INVALID_TOKEN: text = "invalid token"; break;
    case SEC_E_UNKNOWN_CREDENTIALS: text = "credentials not accepted"; break;
    case SEC_E_NO_CREDENTIALS: text = "no credentials"; break;
    case SEC_E_CONTEXT_EXPIRED: text = "the session has ended"; break;
    case SEC_E_CERT_UNKNOWN: text = "the peer's certificate is unknown"; break;
    case SEC_E_CERT_EXPIRED: text = "certificate has expired"; break;
    case SEC_E_WRONG_PRINCIPAL: text = "the peer's name is wrong"; break;
    case SEC_E_UNTRUSTED_ROOT: text = "the chain ends at an untrusted root"; break;
    case SEC_E_INCOMPLETE_CREDENTIALS: text = "the credentials are not enough"; break;
    case SEC_E_INSUFFICIENT_MEMORY: text = "not enough memory"; break;
    case NTE_NOT_SUPPORTED: text = "not supported"; break;
    case NTE_BAD_KEYSET: text = "no such key set"; break;
    default: break;
  }
  const std::string words = text != nullptr ? text : SystemReason(static_cast<unsigned long>(status));
  return words + " (SChannel " + Hex(static_cast<unsigned long>(status)) + ")";
}

// ---- Reading files and PEM -------------------------------------------------

// Read on our own for the system's reason ("No such file or directory").
bool ReadFileBytes(const std::string& path, Bytes* contents, std::string* reason) {
  std::FILE* file = ::_wfopen(Widen(path).c_str(), L"rb");
  if (file == nullptr) {
    *reason = "cannot read " + path + ": " + std::generic_category().message(errno);
    return false;
  }
  contents->clear();
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) contents->append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) {
    *reason = "cannot read " + path + ": " + std::generic_category().message(error);
    return false;
  }
  return true;
}

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY" ...
  Bytes der;
  bool decoded = false;
};

// Every "-----BEGIN x-----" ... "-----END x-----" block of `text`, in order.
std::vector<PemBlock> PemBlocks(const Bytes& text) {
  std::vector<PemBlock> blocks;
  static constexpr std::string_view kBegin = "-----BEGIN ";
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) break;
    const std::size_t label_end = text.find("-----", begin + kBegin.size());
    if (label_end == std::string::npos) break;
    PemBlock block;
    block.label = text.substr(begin + kBegin.size(), label_end - begin - kBegin.size());
    const std::string end_line = "-----END " + block.label + "-----";
    const std::size_t end = text.find(end_line, label_end);
    if (end == std::string::npos) break;
    const std::size_t body = label_end + 5;
    const std::string_view base64(text.data() + body, end - body);
    DWORD size = 0;
    if (::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                               CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) &&
        size > 0) {
      block.der.resize(size);
      block.decoded = ::CryptStringToBinaryA(
          base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
          reinterpret_cast<BYTE*>(block.der.data()), &size, nullptr, nullptr);
      block.der.resize(size);
    }
    blocks.push_back(std::move(block));
    at = end + end_line.size();
  }
  return blocks;
}

void Wipe(Bytes* bytes) {
  ::SecureZeroMemory(bytes->data(), bytes->size());
  bytes->clear();
}

// Puts every certificate of `pem` into `store`; the reason when there is
// none or one does not decode.
bool AddCertificates(const std::string& path, const Bytes& pem, HCERTSTORE store,
                     PCCERT_CONTEXT* first, std::string* reason) {
  int count = 0;
  for (const PemBlock& block : PemBlocks(pem)) {
    if (block.label != "CERTIFICATE" && block.label != "TRUSTED CERTIFICATE") continue;
    PCCERT_CONTEXT added = nullptr;
    if (!block.decoded ||
        !::CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(block.der.data()),
            static_cast<DWORD>(block.der.size()), CERT_STORE_ADD_USE_EXISTING,
            first != nullptr && count == 0 ? &added : nullptr)) {
      *reason = "no certificate in " + path + " (certificate " + std::to_string(count + 1) +
                " does not decode)";
      return false;
    }
    if (added != nullptr) *first = added;
    ++count;
  }
  if (count == 0) {
    *reason = "no certificate in " + path + " (no BEGIN CERTIFICATE block)";
    return false;
  }
  return true;
}

// ---- DER, the little that keys and certificates need ----------------------

struct Der {
  const unsigned char* data;
  std::size_t size;
  bool empty() const { return size == 0; }
  unsigned char tag() const { return size > 0 ? data[0] : 0; }
};

Der DerOf(const Bytes& bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// Takes one element of `tag` from the front of `in`; false when it is not
// there or its length runs past the end.
bool Take(Der& in, unsigned char tag, Der* content) {
  if (in.size < 2 || in.data[0] != tag) return false;
  std::size_t length = in.data[1];
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 3 || in.size < 2 + count) return false;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in.data[2 + i];
    header += count;
  }
  if (in.size - header < length) return false;
  *content = {in.data + header, length};
  in.data += header + length;
  in.size -= header + length;
  return true;
}

bool Equals(const Der& der, std::string_view bytes) {
  return der.size == bytes.size() && std::memcmp(der.data, bytes.data(), der.size) == 0;
}

Bytes Tlv(unsigned char tag, std::string_view content) {
  Bytes out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out += {'\x81', static_cast<char>(n)};
  } else if (n < 0x10000) {
    out += {'\x82', static_cast<char>(n >> 8), static_cast<char>(n)};
  } else {
    out += {'\x83', static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  }
  out += content;
  return out;
}

Bytes Sequence(std::string_view content) { return Tlv(0x30, content); }

// An unsigned big-endian number as a DER INTEGER.
Bytes Integer(std::string_view magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude.remove_prefix(1);
  Bytes value;
  if (!magnitude.empty() && (static_cast<unsigned char>(magnitude[0]) & 0x80)) value.push_back(0);
  value += magnitude;
  return Tlv(0x02, value);
}

// Object identifiers, as their DER contents.
constexpr std::string_view kOidEcPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
constexpr std::string_view kOidRsaEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
constexpr std::string_view kOidP256("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
constexpr std::string_view kOidP384("\x2B\x81\x04\x00\x22", 5);
constexpr std::string_view kOidEcdsaSha256("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8);
constexpr std::string_view kOidCommonName("\x55\x04\x03", 3);
constexpr std::string_view kOidBasicConstraints("\x55\x1D\x13", 3);
constexpr std::string_view kOidSubjectKeyId("\x55\x1D\x0E", 3);
constexpr std::string_view kOidExtKeyUsage("\x55\x1D\x25", 3);
constexpr std::string_view kOidSubjectAltName("\x55\x1D\x11", 3);
constexpr std::string_view kOidServerAuth("\x2B\x06\x01\x05\x05\x07\x03\x01", 8);

Bytes Oid(std::string_view contents) { return Tlv(0x06, contents); }

// ---- Private keys ----------------------------------------------------------

// A private key in the form NCryptImportKey takes, and its public part for
// the comparison with the certificate.
struct PrivateKey {
  const wchar_t* blob_type = nullptr;  // BCRYPT_ECCPRIVATE_BLOB or LEGACY_RSAPRIVATE_BLOB
  Bytes blob;
  Bytes pkcs8;     // the same key as PKCS #8, the form a named key is imported in
  Bytes ec_point;  // 04 || X || Y
  Bytes rsa_public;  // bit length, exponent and modulus as in a CAPI public blob
  ~PrivateKey() {
    Wipe(&blob);
    Wipe(&pkcs8);
  }
};

// An EC key (RFC 5915) on P-256 or P-384; `curve` from around it, if given.
bool ParseEcKey(Der in, Der curve, PrivateKey* key, std::string* why) {
  const Der in_whole = in;
  Der body, version, secret;
  if (!Take(in, 0x30, &body) || !Take(body, 0x02, &version) || !Take(body, 0x04, &secret)) {
    *why = "not an EC key";
    return false;
  }
  Der point{nullptr, 0};
  while (!body.empty()) {
    Der field;
    const unsigned char tag = body.tag();
    if (!Take(body, tag, &field)) break;
    Der inner;
    if (tag == 0xA0 && Take(field, 0x06, &inner)) curve = inner;
    if (tag == 0xA1 && Take(field, 0x03, &inner) && inner.size > 1) {
      point = {inner.data + 1, inner.size - 1};  // past the unused-bits byte
    }
  }
  ULONG magic;
  std::size_t length;
  if (Equals(curve, kOidP256)) {
    magic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
    length = 32;
  } else if (Equals(curve, kOidP384)) {
    magic = BCRYPT_ECDSA_PRIVATE_P384_MAGIC;
    length = 48;
  } else {
    *why = "an EC key on a curve other than P-256 and P-384";
    return false;
  }
  if (point.size != 1 + 2 * length || point.data[0] != 0x04) {
    *why = "an EC key without its public point";
    return false;
  }
  if (secret.size > length) {
    *why = "a broken EC key";
    return false;
  }
  BCRYPT_ECCKEY_BLOB header{magic, static_cast<ULONG>(length)};
  key->blob_type = BCRYPT_ECCPRIVATE_BLOB;
  key->blob.assign(reinterpret_cast<const char*>(&header), sizeof(header));
  key->blob.append(reinterpret_cast<const char*>(point.data + 1), 2 * length);
  key->blob.append(length - secret.size, '\0');
  key->blob.append(reinterpret_cast<const char*>(secret.data), secret.size);
  key->ec_point.assign(reinterpret_cast<const char*>(point.data), point.size);
  const std::string_view curve_oid(reinterpret_cast<const char*>(curve.data), curve.size);
  key->pkcs8 = Sequence(Integer(Bytes("\0", 1)) +
                        Sequence(Oid(kOidEcPublicKey) + Oid(curve_oid)) +
                        Tlv(0x04, std::string_view(reinterpret_cast<const char*>(in_whole.data),
                                                   in_whole.size)));
  return true;
}

// An RSA key (PKCS #1), decoded by the system into its legacy blob.
bool ParseRsaKey(Der in, PrivateKey* key, std::string* why) {
  BYTE* decoded = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY,
                             in.data, static_cast<DWORD>(in.size), CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, &decoded, &size)) {
    *why = "not an RSA key";
    return false;
  }
  key->blob_type = LEGACY_RSAPRIVATE_BLOB;
  key->blob.assign(reinterpret_cast<const char*>(decoded), size);
  ::SecureZeroMemory(decoded, size);
  ::LocalFree(decoded);
  // BLOBHEADER, RSAPUBKEY {magic, bitlen, pubexp}, then the modulus.
  const std::size_t header = sizeof(BLOBHEADER);
  if (key->blob.size() < header + sizeof(RSAPUBKEY)) {
    *why = "a broken RSA key";
    return false;
  }
  RSAPUBKEY rsa;
  std::memcpy(&rsa, key->blob.data() + header, sizeof(rsa));
  const std::size_t modulus = rsa.bitlen / 8;
  if (key->blob.size() < header + sizeof(rsa) + modulus) {
    *why = "a broken RSA key";
    return false;
  }
  key->rsa_public.assign(key->blob.data() + header + 4, 8 + modulus);  // bitlen, pubexp, n
  key->pkcs8 = Sequence(Integer(Bytes("\0", 1)) +
                        Sequence(Oid(kOidRsaEncryption) + Bytes("\x05\x00", 2)) +
                        Tlv(0x04, std::string_view(reinterpret_cast<const char*>(in.data),
                                                   in.size)));
  return true;
}

bool ParsePrivateKey(const Bytes& pem, PrivateKey* key, std::string* why) {
  for (const PemBlock& block : PemBlocks(pem)) {
    if (block.label == "ENCRYPTED PRIVATE KEY") {
      *why = "the key is encrypted; give it without a passphrase";
      return false;
    }
    if (block.label != "PRIVATE KEY" && block.label != "EC PRIVATE KEY" &&
        block.label != "RSA PRIVATE KEY") {
      continue;
    }
    if (!block.decoded) {
      *why = "the key block does not decode";
      return false;
    }
    Der der = DerOf(block.der);
    if (block.label == "EC PRIVATE KEY") return ParseEcKey(der, {nullptr, 0}, key, why);
    if (block.label == "RSA PRIVATE KEY") return ParseRsaKey(der, key, why);
    // PKCS #8: version, algorithm and its parameters, the key.
    Der info, version, algorithm, oid, secret;
    if (!Take(der, 0x30, &info) || !Take(info, 0x02, &version) ||
        !Take(info, 0x30, &algorithm) || !Take(algorithm, 0x06, &oid) ||
        !Take(info, 0x04, &secret)) {
      *why = "not a PKCS #8 key";
      return false;
    }
    if (Equals(oid, kOidEcPublicKey)) {
      Der curve{nullptr, 0};
      Take(algorithm, 0x06, &curve);
      return ParseEcKey(secret, curve, key, why);
    }
    if (Equals(oid, kOidRsaEncryption)) return ParseRsaKey(secret, key, why);
    *why = "a key of a kind other than EC and RSA";
    return false;
  }
  *why = "no BEGIN PRIVATE KEY block";
  return false;
}

// True when `key` is the private half of the certificate's public key.
bool KeyMatches(PCCERT_CONTEXT certificate, const PrivateKey& key) {
  const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
  const std::string_view algorithm = info.Algorithm.pszObjId ? info.Algorithm.pszObjId : "";
  const std::string_view bits(reinterpret_cast<const char*>(info.PublicKey.pbData),
                              info.PublicKey.cbData);
  if (!key.ec_point.empty()) return algorithm == szOID_ECC_PUBLIC_KEY && bits == key.ec_point;
  if (algorithm != szOID_RSA_RSA) return false;
  BYTE* decoded = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.pbData,
                             info.PublicKey.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                             &size)) {
    return false;
  }
  const std::string_view blob(reinterpret_cast<const char*>(decoded), size);
  const std::size_t skip = sizeof(BLOBHEADER) + 4;  // the header and RSAPUBKEY's magic
  const bool same = blob.size() >= skip && blob.substr(skip) == key.rsa_public;
  ::LocalFree(decoded);
  return same;
}

std::string Sha256Fingerprint(PCCERT_CONTEXT certificate) {
  BYTE digest[32];
  DWORD length = sizeof(digest);
  if (!::CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, digest, &length)) {
    return "";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (DWORD i = 0; i < length; ++i) {
    if (i > 0) text.push_back(':');
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

// ---- Credentials -----------------------------------------------------------

// TLS 1.2 and later. The newer form of the credentials comes first (it is
// what lets TLS 1.3 in); systems before Windows 10 1809 know only the older
// one, which then offers TLS 1.2 alone.
SECURITY_STATUS AcquireCredentials(bool server, PCCERT_CONTEXT* certificate, CredHandle* handle) {
  const DWORD direction = server ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND;
  // The client checks the server's certificate itself and offers none.
  const DWORD flags = server ? SCH_CRED_DISABLE_RECONNECTS
                             : SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      server ? SP_PROT_SSL2_SERVER | SP_PROT_SSL3_SERVER | SP_PROT_TLS1_0_SERVER |
                   SP_PROT_TLS1_1_SERVER
             : SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                   SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS credentials{};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = flags | SCH_USE_STRONG_CRYPTO;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  if (certificate != nullptr) {
    credentials.cCreds = 1;
    credentials.paCred = certificate;
  }
  TimeStamp expiry;
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS status = ::AcquireCredentialsHandleW(
      nullptr, package, direction, nullptr, &credentials, nullptr, nullptr, handle, &expiry);
  if (status == SEC_E_OK) return status;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = flags | SCH_USE_STRONG_CRYPTO;
  older.grbitEnabledProtocols = server ? SP_PROT_TLS1_2_SERVER : SP_PROT_TLS1_2_CLIENT;
  if (certificate != nullptr) {
    older.cCreds = 1;
    older.paCred = certificate;
  }
  return ::AcquireCredentialsHandleW(nullptr, package, direction, nullptr, &older, nullptr,
                                     nullptr, handle, &expiry);
}

// What the streams of a context share.
struct SchannelContext {
  SchannelContext() { SecInvalidateHandle(&credentials); }
  ~SchannelContext() {
    if (SecIsValidHandle(&credentials)) ::FreeCredentialsHandle(&credentials);
    if (certificate != nullptr) ::CertFreeCertificateContext(certificate);
    if (certificates != nullptr) ::CertCloseStore(certificates, 0);
    if (trusted != nullptr) ::CertCloseStore(trusted, 0);
    // The key was kept under a name of this context's own, for SChannel to
    // open; it goes with the context.
    if (key != 0) ::NCryptDeleteKey(key, 0);
    if (provider != 0) ::NCryptFreeObject(provider);
  }
  SchannelContext(const SchannelContext&) = delete;
  SchannelContext& operator=(const SchannelContext&) = delete;

  bool server = false;
  CredHandle credentials;
  HCERTSTORE trusted = nullptr;  // client: the trust file's certificates; null: the system's
  HCERTSTORE certificates = nullptr;  // server: its certificate and the rest of its chain
  PCCERT_CONTEXT certificate = nullptr;
  NCRYPT_PROV_HANDLE provider = 0;
  NCRYPT_KEY_HANDLE key = 0;
};

// ---- Checking the server's certificate -------------------------------------

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, from the WinINet headers.
constexpr DWORD kIgnoreCommonName = 0x00001000;

bool Has(const CERT_CHAIN_ELEMENT* element, DWORD info_bit) {
  return (element->TrustStatus.dwInfoStatus & info_bit) != 0;
}

// Why a chain that ends at `root` is not trusted, in the words the OpenSSL
// side uses.
std::string UntrustedChainReason(const CERT_SIMPLE_CHAIN* chain, PCCERT_CONTEXT peer) {
  const CERT_CHAIN_ELEMENT* root = chain->rgpElement[chain->cElement - 1];
  if (!Has(root, CERT_TRUST_IS_SELF_SIGNED)) return "unable to get local issuer certificate";
  if (chain->cElement == 1) return "self-signed certificate";
  // A root the server sent along with its own certificate.
  PCCERT_CONTEXT sent = ::CertFindCertificateInStore(peer->hCertStore, X509_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, root->pCertContext,
                                                     nullptr);
  if (sent == nullptr) return "unable to get local issuer certificate";
  ::CertFreeCertificateContext(sent);
  return "self-signed certificate in certificate chain";
}

std::string PolicyReason(DWORD error, const CERT_SIMPLE_CHAIN* chain, PCCERT_CONTEXT peer) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED):
      for (DWORD i = 0; i < chain->cElement; ++i) {
        PCCERT_CONTEXT c = chain->rgpElement[i]->pCertContext;
        if (::CertVerifyTimeValidity(nullptr, c->pCertInfo) < 0) {
          return "certificate is not yet valid";
        }
      }
      return "certificate has expired";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return UntrustedChainReason(chain, peer);
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "unsupported certificate purpose";
    case static_cast<DWORD>(CERT_E_REVOKED):
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "certificate revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "certificate signature failure";
    case static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS):
      return "invalid CA certificate";
    default:
      return SystemReason(error) + " (" + Hex(error) + ")";
  }
}

// Why the chain's error bits refuse it, or empty.
std::string ChainReason(DWORD errors, const CERT_SIMPLE_CHAIN* chain, PCCERT_CONTEXT peer) {
  if (errors & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
  if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
    return PolicyReason(static_cast<DWORD>(CERT_E_EXPIRED), chain, peer);
  }
  if (errors & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  if (errors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "invalid CA certificate";
  if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT) return UntrustedChainReason(chain, peer);
  return "";
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// A DNS name of the certificate against the host: case aside, equal, or a
// whole leftmost label "*" standing for one label, never in the last two.
bool DnsNameMatches(std::string_view pattern, std::string_view host) {
  if (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (pattern.substr(0, 2) != "*.") return SameText(pattern, host);
  const std::string_view rest = pattern.substr(1);  // ".example.com"
  if (std::count(rest.begin(), rest.end(), '.') < 2) return false;
  const std::size_t dot = host.find('.');
  return dot != std::string_view::npos && dot > 0 && SameText(host.substr(dot), rest);
}

// The host against the certificate's alternative names: an address against
// its addresses, a name against its DNS names, or against its common name
// when it has no DNS name at all.
bool CertificateNames(PCCERT_CONTEXT peer, const std::string& host, const Bytes& address) {
  const CERT_INFO* info = peer->pCertInfo;
  PCERT_EXTENSION extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  bool any_dns = false;
  if (extension != nullptr) {
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                              extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                              &size)) {
      bool found = false;
      for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
          found = !address.empty() &&
                  std::string_view(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                   entry.IPAddress.cbData) == address;
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
          any_dns = true;
          found = address.empty() && DnsNameMatches(Narrow(entry.pwszDNSName), host);
        }
      }
      ::LocalFree(names);
      if (found) return true;
    }
  }
  if (!address.empty() || any_dns) return false;
  wchar_t common_name[256];
  const DWORD n = ::CertGetNameStringW(peer, CERT_NAME_ATTR_TYPE, 0,
                                       const_cast<char*>(szOID_COMMON_NAME), common_name, 256);
  return n > 1 && DnsNameMatches(Narrow(std::wstring_view(common_name, n - 1)), host);
}

// Empty when the server's certificate is trusted and names `host`; else why not.
std::string CheckPeer(const SchannelContext& context, PCCERT_CONTEXT peer, const std::string& host,
                      const Bytes& address) {
  // The trust file's certificates may complete the chain; the server's own
  // extra certificates always may.
  HCERTSTORE extra = peer->hCertStore;
  HCERTSTORE collection = nullptr;
  if (context.trusted != nullptr) {
    collection = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (collection == nullptr) throw std::bad_alloc();
    ::CertAddStoreToCollection(collection, peer->hCertStore, 0, 0);
    ::CertAddStoreToCollection(collection, context.trusted, 0, 0);
    extra = collection;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {server_auth};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built =
      ::CertGetCertificateChain(nullptr, peer, nullptr, extra, &para, 0, nullptr, &chain);
  const DWORD chain_error = ::GetLastError();
  if (collection != nullptr) ::CertCloseStore(collection, 0);
  if (!built) return "cannot build the certificate chain (" + SystemReason(chain_error) + ")";
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  bool root_from_file = false;
  if (context.trusted != nullptr) {
    // Only the trust file's certificates are roots then.
    const CERT_CHAIN_ELEMENT* root = simple->rgpElement[simple->cElement - 1];
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(
        context.trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root->pCertContext, nullptr);
    root_from_file = found != nullptr;
    if (found != nullptr) ::CertFreeCertificateContext(found);
  }
  std::string problem;
  if (context.trusted != nullptr && !root_from_file) problem = UntrustedChainReason(simple, peer);
  // The chain's own findings next: the SSL policy of some systems (Wine's)
  // passes a chain that ends short of any root.
  const DWORD allowed = root_from_file ? CERT_TRUST_IS_UNTRUSTED_ROOT : 0;
  if (problem.empty()) {
    problem = ChainReason(chain->TrustStatus.dwErrorStatus & ~allowed, simple, peer);
  }
  if (problem.empty()) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = kIgnoreCommonName;  // matched below by our rules
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    policy.dwFlags = root_from_file ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      problem = "cannot check the certificate chain (" + SystemReason(::GetLastError()) + ")";
    } else if (status.dwError != 0) {
      problem = PolicyReason(status.dwError, simple, peer);
    }
  }
  ::CertFreeCertificateChain(chain);
  if (!problem.empty()) return problem;
  if (!CertificateNames(peer, host, address)) {
    return address.empty() ? "hostname mismatch" : "IP address mismatch";
  }
  return "";
}

// The address bytes of an IPv4 or IPv6 text, or empty for a name.
Bytes AddressOf(const std::string& host) {
  unsigned char bytes[16];
  if (IsDottedQuad(host) && ::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    return Bytes(reinterpret_cast<const char*>(bytes), 4);
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    return Bytes(reinterpret_cast<const char*>(bytes), 16);
  }
  return Bytes();
}

// One session's state.
struct SchannelSession {
  SchannelSession() { SecInvalidateHandle(&handle); }
  ~SchannelSession() {
    if (SecIsValidHandle(&handle)) ::DeleteSecurityContext(&handle);
  }
  SchannelSession(const SchannelSession&) = delete;
  SchannelSession& operator=(const SchannelSession&) = delete;

  const SchannelContext* context = nullptr;
  CtxtHandle handle;
  bool established = false;
  bool close_alert = false;  // the peer's close alert came
  bool close_sent = false;   // ours went out: the session sends no more
  std::wstring target;       // the server's name for SNI; empty for an address
  std::string host;          // the server's name or address, as checked
  SecPkgContext_StreamSizes sizes{};
  Bytes incoming;   // received, not yet decrypted
  Bytes plain;      // decrypted, not yet handed out
  std::size_t plain_at = 0;
  Bytes outgoing;   // one record being encrypted
};

constexpr ULONG kClientFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                               ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr ULONG kServerFlags = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT |
                               ASC_REQ_CONFIDENTIALITY | ASC_REQ_EXTENDED_ERROR |
                               ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM;

// OpenSSL's names of the alerts a peer sends in a handshake, so that both
// systems give the same reason.
std::string AlertReason(unsigned char description) {
  switch (description) {
    case 10: return "sslv3 alert unexpected message";
    case 20: return "sslv3 alert bad record mac";
    case 40: return "sslv3 alert handshake failure";
    case 42: return "sslv3 alert bad certificate";
    case 43: return "sslv3 alert unsupported certificate";
    case 44: return "sslv3 alert certificate revoked";
    case 45: return "sslv3 alert certificate expired";
    case 46: return "sslv3 alert certificate unknown";
    case 47: return "sslv3 alert illegal parameter";
    case 48: return "tlsv1 alert unknown ca";
    case 49: return "tlsv1 alert access denied";
    case 50: return "tlsv1 alert decode error";
    case 51: return "tlsv1 alert decrypt error";
    case 70: return "tlsv1 alert protocol version";
    case 71: return "tlsv1 alert insufficient security";
    case 80: return "tlsv1 alert internal error";
    case 90: return "tlsv1 alert user cancelled";
    case 109: return "tls alert missing extension";
    case 112: return "tlsv1 unrecognized name";
    case 120: return "tls alert no application protocol";
    default: return "tls alert " + std::to_string(description);
  }
}

// Why `in`, where a TLS record must begin, cannot be one; empty when it can.
// Checked before SChannel sees it, which on some systems waits for more of
// what is no TLS at all.
std::string NotTlsReason(const Bytes& in, bool server) {
  if (in.empty()) return "";
  const unsigned char type = static_cast<unsigned char>(in[0]);
  if (type >= 0x14 && type <= 0x17 && (in.size() < 2 || in[1] == 0x03)) return "";
  if (server) {
    for (const char* method : {"GET ", "POST ", "HEAD ", "PUT "}) {
      if (in.compare(0, std::strlen(method), method) == 0) return "http request";
    }
  }
  return "wrong version number";
}

// One call of the handshake: `input` (null for the client's first) in,
// the token to send out.
SECURITY_STATUS HandshakeStep(SchannelSession& session, SecBufferDesc* input, Bytes* token) {
  SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &out_buffer};
  ULONG attributes = 0;
  CredHandle* credentials = const_cast<CredHandle*>(&session.context->credentials);
  const bool first = !SecIsValidHandle(&session.handle);
  CtxtHandle made;
  SecInvalidateHandle(&made);
  SECURITY_STATUS status;
  if (!session.context->server) {
    status = ::InitializeSecurityContextW(
        credentials, first ? nullptr : &session.handle,
        session.target.empty() ? nullptr : session.target.data(), kClientFlags, 0, 0, input, 0,
        first ? &made : nullptr, &output, &attributes, nullptr);
  } else {
    status = ::AcceptSecurityContext(credentials, first ? nullptr : &session.handle, input,
                                     kServerFlags, 0, first ? &made : nullptr, &output,
                                     &attributes, nullptr);
  }
  if (first && SecIsValidHandle(&made)) session.handle = made;
  token->clear();
  if (out_buffer.pvBuffer != nullptr) {
    token->assign(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer);
    ::FreeContextBuffer(out_buffer.pvBuffer);
  }
  return status;
}

}  // namespace

struct TlsContext::State : SchannelContext {};
struct TlsStream::State : SchannelSession {};

// The stream's reads and writes of its transport, and the handshake over it.
struct TlsBackend {
  // Runs the handshake until it is done or fails, from what has come in so
  // far (also after the handshake, for what the peer sends later in it).
  static SECURITY_STATUS Handshake(TlsStream& stream, bool wait_for_peer) {
    SchannelSession& session = *stream.state_;
    Bytes& in = session.incoming;
    // The client speaks first; the server waits for its hello. A message
    // after the handshake starts from what came with it.
    bool need_bytes = wait_for_peer && in.empty();
    Bytes token;
    for (;;) {
      if (need_bytes && !Read(stream)) return SEC_E_INCOMPLETE_MESSAGE;
      need_bytes = false;
      SecBuffer in_buffers[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                                 {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc input{SECBUFFER_VERSION, 2, in_buffers};
      const bool client_hello = !session.context->server && !SecIsValidHandle(&session.handle);
      if (!client_hello) {
        stream.reason_ = NotTlsReason(in, session.context->server);
        if (!stream.reason_.empty()) return SEC_E_ILLEGAL_MESSAGE;
      }
      // An alert in the clear: the peer refused, and says why.
      const int alert = in.size() >= 7 && in[0] == 0x15 ? static_cast<unsigned char>(in[6]) : -1;
      const SECURITY_STATUS status =
          HandshakeStep(session, client_hello ? nullptr : &input, &token);
      // Sent also when the step failed: it is the alert that tells the peer.
      if (!token.empty() && !stream.WriteTransport(token)) return SEC_E_INTERNAL_ERROR;
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_bytes = true;
        continue;
      }
      if (!client_hello && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        if (in_buffers[1].BufferType == SECBUFFER_EXTRA) {
          in.erase(0, in.size() - in_buffers[1].cbBuffer);
        } else {
          in.clear();
        }
      }
      if (status == SEC_E_OK) return status;
      if (status == SEC_I_CONTINUE_NEEDED) {
        need_bytes = in.empty();
        continue;
      }
      // The server asked for a certificate: go on without one.
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;
      if (alert >= 0) stream.reason_ = AlertReason(static_cast<unsigned char>(alert));
      return status;
    }
  }

  // Appends what the transport gives to the incoming bytes.
  static bool Read(TlsStream& stream) {
    Bytes& in = stream.state_->incoming;
    const std::size_t had = in.size();
    in.resize(had + 32 * 1024);
    const long n = stream.ReadTransport(in.data() + had, in.size() - had);
    in.resize(had + static_cast<std::size_t>(std::max<long>(n, 0)));
    return n > 0;
  }

  static TlsHandshake Finish(TlsStream& stream, SECURITY_STATUS status) {
    SchannelSession& session = *stream.state_;
    if (status != SEC_E_OK) {
      // A reason found on the way (what came was no TLS, or an alert) stays.
      if (stream.reason_.empty()) stream.reason_ = stream.FailureReason(status);
      return TlsHandshake::kFailed;
    }
    SecPkgContext_ConnectionInfo connection{};
    if (::QueryContextAttributesW(&session.handle, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
            SEC_E_OK &&
        (connection.dwProtocol & (SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1))) {
      stream.reason_ = "unsupported protocol";
      return TlsHandshake::kFailed;
    }
    const SECURITY_STATUS sizes =
        ::QueryContextAttributesW(&session.handle, SECPKG_ATTR_STREAM_SIZES, &session.sizes);
    if (sizes != SEC_E_OK) {
      stream.reason_ = StatusReason(sizes);
      return TlsHandshake::kFailed;
    }
    session.established = true;
    return TlsHandshake::kDone;
  }

  // The server's certificate and name, after a client handshake.
  static TlsHandshake CheckServer(TlsStream& stream, const std::string& host) {
    SchannelSession& session = *stream.state_;
    PCCERT_CONTEXT peer = nullptr;
    if (::QueryContextAttributesW(&session.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer) !=
            SEC_E_OK ||
        peer == nullptr) {
      stream.reason_ = "the server sent no certificate";
      session.established = false;
      return TlsHandshake::kCertificate;
    }
    stream.reason_ = CheckPeer(*session.context, peer, host, AddressOf(host));
    ::CertFreeCertificateContext(peer);
    if (stream.reason_.empty()) return TlsHandshake::kDone;
    session.established = false;
    return TlsHandshake::kCertificate;
  }

};

TlsContext::TlsContext(std::unique_ptr<State> state) : state_(std::move(state)) {}

TlsContext::~TlsContext() = default;

std::unique_ptr<TlsContext> TlsContext::ForClient(const std::string& ca_file, std::string* reason) {
  auto state = std::make_unique<State>();
  if (!ca_file.empty()) {
    Bytes pem;
    if (!ReadFileBytes(ca_file, &pem, reason)) return nullptr;
    state->trusted = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (state->trusted == nullptr) throw std::bad_alloc();
    if (!AddCertificates(ca_file, pem, state->trusted, nullptr, reason)) return nullptr;
  }
  const SECURITY_STATUS status = AcquireCredentials(false, nullptr, &state->credentials);
  if (status != SEC_E_OK) {
    SecInvalidateHandle(&state->credentials);
    *reason = "cannot use the system's TLS (" + StatusReason(status) + ")";
    return nullptr;
  }
  return std::unique_ptr<TlsContext>(new TlsContext(std::move(state)));
}

namespace {

std::wstring KeyName() {
  unsigned char random[12];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof(random),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::bad_alloc();
  }
  std::wstring name = L"Haldwick POP3 ";
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  for (unsigned char b : random) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 0xF]);
  }
  return name;
}

// Keeps the key where SChannel can open it: the system's TLS runs in another
// process, which opens the key by its name, so an in-memory key will not do.
bool StoreKey(SchannelContext& state, const PrivateKey& key, std::string* why) {
  SECURITY_STATUS status = ::NCryptOpenStorageProvider(&state.provider, MS_KEY_STORAGE_PROVIDER, 0);
  if (status != ERROR_SUCCESS) {
    state.provider = 0;
    *why = StatusReason(status);
    return false;
  }
  std::wstring name = KeyName();
  NCryptBuffer name_buffer{static_cast<ULONG>((name.size() + 1) * sizeof(wchar_t)),
                           NCRYPTBUFFER_PKCS_KEY_NAME, name.data()};
  NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &name_buffer};
  // PKCS #8 is the form the key storage names a key in; the system's own
  // blob is the fall-back.
  for (const auto& [type, source] : {std::pair(NCRYPT_PKCS8_PRIVATE_KEY_BLOB, &key.pkcs8),
                                     std::pair(key.blob_type, &key.blob)}) {
    Bytes blob = *source;
    status = ::NCryptImportKey(state.provider, 0, type, &parameters, &state.key,
                               reinterpret_cast<BYTE*>(blob.data()),
                               static_cast<DWORD>(blob.size()), NCRYPT_OVERWRITE_KEY_FLAG);
    Wipe(&blob);
    if (status == ERROR_SUCCESS) break;
  }
  if (status != ERROR_SUCCESS) {
    state.key = 0;
    *why = StatusReason(status);
    return false;
  }
  CRYPT_KEY_PROV_INFO where{};
  where.pwszContainerName = name.data();
  wchar_t provider_name[] = MS_KEY_STORAGE_PROVIDER;
  where.pwszProvName = provider_name;
  where.dwProvType = 0;  // a CNG key
  where.dwKeySpec = 0;
  if (!::CertSetCertificateContextProperty(state.certificate, CERT_KEY_PROV_INFO_PROP_ID, 0,
                                           &where)) {
    *why = SystemReason(::GetLastError());
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::ForServer(const std::string& cert_file,
                                                  const std::string& key_file,
                                                  std::string* reason) {
  Bytes cert_pem, key_pem;
  if (!ReadFileBytes(cert_file, &cert_pem, reason) || !ReadFileBytes(key_file, &key_pem, reason)) {
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->server = true;
  state->certificates = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (state->certificates == nullptr) throw std::bad_alloc();
  if (!AddCertificates(cert_file, cert_pem, state->certificates, &state->certificate, reason)) {
    return nullptr;
  }
  PrivateKey key;
  std::string why;
  const bool parsed = ParsePrivateKey(key_pem, &key, &why);
  Wipe(&key_pem);
  if (!parsed) {
    *reason = "no private key in " + key_file + " (" + why + ")";
    return nullptr;
  }
  if (!KeyMatches(state->certificate, key)) {
    *reason = "the key in " + key_file + " does not match the certificate in " + cert_file;
    return nullptr;
  }
  const std::string fingerprint = Sha256Fingerprint(state->certificate);
  // Wine 8 keeps no such key (NTE_NOT_SUPPORTED) and has no server side in
  // its SChannel; there the POP3 server goes on without TLS, with this reason.
  if (!StoreKey(*state, key, &why)) {
    *reason = "cannot keep the key of " + key_file + " for the system's TLS (" + why + ")";
    return nullptr;
  }
  const SECURITY_STATUS status = AcquireCredentials(true, &state->certificate, &state->credentials);
  if (status != SEC_E_OK) {
    SecInvalidateHandle(&state->credentials);
    *reason = "the system's TLS does not take the certificate in " + cert_file + " (" +
              StatusReason(status) + ")";
    return nullptr;
  }
  std::unique_ptr<TlsContext> context(new TlsContext(std::move(state)));
  context->fingerprint_ = fingerprint;
  return context;
}

// ---- The self-made certificate -------------------------------------------

namespace {

// Frees a CNG handle when the scope ends.
struct AlgorithmHandle {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~AlgorithmHandle() {
    if (handle != nullptr) ::BCryptCloseAlgorithmProvider(handle, 0);
  }
};
struct KeyHandle {
  BCRYPT_KEY_HANDLE handle = nullptr;
  ~KeyHandle() {
    if (handle != nullptr) ::BCryptDestroyKey(handle);
  }
};

void Check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw std::bad_alloc();
}

Bytes Digest(const wchar_t* algorithm, std::string_view data) {
  BYTE digest[64];
  DWORD length = sizeof(digest);
  if (!::CryptHashCertificate2(algorithm, 0, nullptr,
                               reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size()), digest, &length)) {
    throw std::bad_alloc();
  }
  return Bytes(reinterpret_cast<const char*>(digest), length);
}

// UTCTime up to 2049, GeneralizedTime after, as certificates have it.
Bytes Time(const SYSTEMTIME& t) {
  char text[20];
  if (t.wYear < 2050) {
    std::snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u%02uZ", t.wYear % 100u, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    return Tlv(0x17, text);
  }
  std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return Tlv(0x18, text);
}

SYSTEMTIME DaysFromNow(int days) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart += static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ULL;
  now.dwLowDateTime = ticks.LowPart;
  now.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME t;
  ::FileTimeToSystemTime(&now, &t);
  return t;
}

Bytes Extension(std::string_view oid, bool critical, std::string_view value) {
  return Sequence(Oid(oid) + (critical ? Bytes("\x01\x01\xFF", 3) : Bytes()) + Tlv(0x04, value));
}

// A new file of only the owner's (an old one is replaced); nothing is left
// under the name when a write fails.
bool WriteNewFile(const std::string& path, const Bytes& data, std::string* reason) {
  const std::wstring wide = Widen(path);
  ::DeleteFileW(wide.c_str());
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  DWORD written = 0;
  if (ok) {
    ok = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
  }
  if (ok) ok = ::FlushFileBuffers(file);
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (!ok) {
    *reason = "cannot write " + path + ": " + SystemReason(error);
    ::DeleteFileW(wide.c_str());
  }
  return ok;
}

Bytes Pem(const char* label, const Bytes& der) {
  DWORD size = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  ::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                         flags, nullptr, &size);
  std::string base64(size, '\0');
  ::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                         flags, base64.data(), &size);
  base64.resize(std::strlen(base64.c_str()));
  Bytes text = std::string("-----BEGIN ") + label + "-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
  text += std::string("-----END ") + label + "-----\n";
  Wipe(&base64);
  return text;
}

}  // namespace

bool MakeSelfSignedCertificate(const std::vector<std::string>& names, int days,
                               const std::string& cert_file, const std::string& key_file,
                               std::string* reason) {
  AlgorithmHandle algorithm;
  Check(::BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0));
  KeyHandle key;
  Check(::BCryptGenerateKeyPair(algorithm.handle, &key.handle, 256, 0));
  Check(::BCryptFinalizeKeyPair(key.handle, 0));
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32, '\0');
  ULONG size = 0;
  Check(::BCryptExportKey(key.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                          reinterpret_cast<UCHAR*>(blob.data()), static_cast<ULONG>(blob.size()),
                          &size, 0));
  // X, Y and the secret d after the blob's header.
  const std::string_view xy(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB), 64);
  const std::string_view secret(blob.data() + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
  const Bytes point = Bytes("\x04", 1) + Bytes(xy);

  // A random serial, so that a client that kept an older certificate of
  // this name never confuses the two.
  unsigned char serial[16];
  Check(::BCryptGenRandom(nullptr, serial, sizeof(serial), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  serial[0] &= 0x7F;
  const std::string common_name = names.empty() ? "localhost" : names.front();
  const Bytes name = Sequence(Tlv(0x31, Sequence(Oid(kOidCommonName) + Tlv(0x0C, common_name))));
  Bytes alt_names;
  for (const std::string& n : names) {
    const Bytes address = AddressOf(n);
    alt_names += address.empty() ? Tlv(0x82, n) : Tlv(0x87, address);
  }
  const Bytes public_key_info =
      Sequence(Sequence(Oid(kOidEcPublicKey) + Oid(kOidP256)) + Tlv(0x03, Bytes(1, '\0') + point));
  // A server certificate, not a CA: clients trust it by itself. No key
  // usage, so that OpenSSL still takes it for self-signed.
  Bytes extensions = Extension(kOidBasicConstraints, true, Sequence("")) +
                     Extension(kOidSubjectKeyId, false, Tlv(0x04, Digest(BCRYPT_SHA1_ALGORITHM, point))) +
                     Extension(kOidExtKeyUsage, false, Sequence(Oid(kOidServerAuth)));
  if (!alt_names.empty()) extensions += Extension(kOidSubjectAltName, false, Sequence(alt_names));
  const Bytes signature_algorithm = Sequence(Oid(kOidEcdsaSha256));
  const Bytes to_be_signed = Sequence(
      Tlv(0xA0, Integer(Bytes("\x02", 1))) +
      Integer(std::string_view(reinterpret_cast<const char*>(serial), sizeof(serial))) +
      signature_algorithm + name + Sequence(Time(DaysFromNow(0)) + Time(DaysFromNow(days))) +
      name + public_key_info + Tlv(0xA3, Sequence(extensions)));

  Bytes hash = Digest(BCRYPT_SHA256_ALGORITHM, to_be_signed);
  unsigned char rs[64];
  ULONG signed_size = 0;
  Check(::BCryptSignHash(key.handle, nullptr, reinterpret_cast<UCHAR*>(hash.data()),
                         static_cast<ULONG>(hash.size()), rs, sizeof(rs), &signed_size, 0));
  const std::string_view r(reinterpret_cast<const char*>(rs), 32);
  const std::string_view s(reinterpret_cast<const char*>(rs) + 32, 32);
  const Bytes signature = Sequence(Integer(r) + Integer(s));
  const Bytes certificate =
      Sequence(to_be_signed + signature_algorithm + Tlv(0x03, Bytes(1, '\0') + signature));

  // The key as PKCS #8, which both systems read.
  Bytes ec_key = Sequence(Integer(Bytes("\x01", 1)) + Tlv(0x04, secret) +
                          Tlv(0xA1, Tlv(0x03, Bytes(1, '\0') + point)));
  Bytes pkcs8 = Sequence(Integer(Bytes("\0", 1)) +
                         Sequence(Oid(kOidEcPublicKey) + Oid(kOidP256)) + Tlv(0x04, ec_key));
  Bytes key_pem = Pem("PRIVATE KEY", pkcs8);
  Wipe(&blob);
  Wipe(&ec_key);
  Wipe(&pkcs8);
  const bool written = WriteNewFile(key_file, key_pem, reason) &&
                       WriteNewFile(cert_file, Pem("CERTIFICATE", certificate), reason);
  Wipe(&key_pem);
  if (!written) ::DeleteFileW(Widen(key_file).c_str());
  return written;
}

// ---- The stream ------------------------------------------------------------

TlsStream::TlsStream(const TlsContext& context, Connection& transport,
                     std::chrono::milliseconds stall_limit)
    : transport_(transport), stall_limit_(stall_limit), state_(std::make_unique<State>()) {
  state_->context = context.state_.get();
}

TlsStream::~TlsStream() = default;

long TlsStream::ReadTransport(char* buffer, std::size_t size) {
  last_transport_result_ = transport_.Receive(buffer, size, stall_limit_);
  return last_transport_result_;
}

bool TlsStream::WriteTransport(std::string_view data) {
  if (transport_.SendAll(data)) return true;
  transport_send_failed_ = true;
  return false;
}

std::string TlsStream::FailureReason(int status) const {
  // What the transport did explains more than SChannel's echo of it.
  std::string transport = TransportFailureReason();
  if (!transport.empty()) return transport;
  return StatusReason(status);
}

TlsHandshake TlsStream::Connect(const std::string& peer_host) {
  reason_.clear();
  // No SNI for an address; the certificate must list the address.
  if (AddressOf(peer_host).empty()) state_->target = Widen(peer_host);
  state_->host = peer_host;
  const TlsHandshake done = TlsBackend::Finish(*this, TlsBackend::Handshake(*this, false));
  if (done != TlsHandshake::kDone) return done;
  return TlsBackend::CheckServer(*this, peer_host);
}

TlsHandshake TlsStream::Accept() {
  reason_.clear();
  return TlsBackend::Finish(*this, TlsBackend::Handshake(*this, true));
}

long TlsStream::Receive(char* buffer, std::size_t size, std::chrono::milliseconds) {
  State& session = *state_;
  if (!session.established) {
    reason_ = "no TLS session";
    return kFailed;
  }
  for (;;) {
    if (session.plain_at < session.plain.size()) {
      const std::size_t n = std::min(size, session.plain.size() - session.plain_at);
      std::memcpy(buffer, session.plain.data() + session.plain_at, n);
      session.plain_at += n;
      return static_cast<long>(n);
    }
    if (session.close_alert) return kClosed;
    if (!session.incoming.empty()) {
      // TLS 1.2 shows an alert record as one; the close alert is the only
      // alert after the handshake that is not fatal.
      const bool alert_record = session.incoming[0] == 0x15;
      SecBuffer buffers[4] = {
          {static_cast<ULONG>(session.incoming.size()), SECBUFFER_DATA, session.incoming.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = ::DecryptMessage(&session.handle, &message, 0, nullptr);
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
        // Both point into the incoming bytes, which are decrypted in place.
        Bytes data, extra;
        for (const SecBuffer& b : buffers) {
          const char* at = static_cast<const char*>(b.pvBuffer);
          if (b.BufferType == SECBUFFER_DATA) data.assign(at, b.cbBuffer);
          if (b.BufferType == SECBUFFER_EXTRA) extra.assign(at, b.cbBuffer);
        }
        session.plain = std::move(data);
        session.plain_at = 0;
        session.incoming = std::move(extra);
        // Some systems (Wine) report the close alert as an empty record.
        if (status == SEC_I_CONTEXT_EXPIRED || (alert_record && session.plain.empty())) {
          session.close_alert = true;
        }
        if (status == SEC_I_RENEGOTIATE) {
          // A handshake message after the handshake (a TLS 1.3 ticket or key
          // update, or a new handshake): the system takes it, and the server's
          // certificate, which a new handshake may change, is checked again.
          const SECURITY_STATUS again = TlsBackend::Handshake(*this, false);
          if (again != SEC_E_OK) {
            if (reason_.empty()) reason_ = FailureReason(again);
            return last_transport_result_ == Connection::kTimedOut ? kTimedOut : kFailed;
          }
          if (!session.context->server &&
              TlsBackend::CheckServer(*this, session.host) != TlsHandshake::kDone) {
            return kFailed;
          }
        }
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        reason_ = StatusReason(status);
        return kFailed;
      }
    }
    if (TlsBackend::Read(*this)) continue;
    if (last_transport_result_ == Connection::kClosed) {
      reason_ = "the connection ended without the TLS close alert";
      return kEndedWithoutAlert;
    }
    reason_ = FailureReason(0);
    return last_transport_result_ == Connection::kTimedOut ? kTimedOut : kFailed;
  }
}

bool TlsStream::SendAll(std::string_view data) {
  State& session = *state_;
  if (!session.established || session.close_sent) {
    reason_ = "no TLS session";
    return false;
  }
  const SecPkgContext_StreamSizes& sizes = session.sizes;
  // A record is at most 16 KiB. Sent one by one, the records of a large
  // reply are segments smaller than loopback's, which the peer may leave
  // unacknowledged for its delayed-ACK time while a full send buffer waits
  // for that ACK; they go to the transport up to 1 MiB at a time.
  constexpr std::size_t kGatheredSend = 1024 * 1024;
  gathered_.clear();
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), sizes.cbMaximumMessage);
    Bytes& record = session.outgoing;
    record.resize(sizes.cbHeader + chunk + sizes.cbTrailer);
    std::memcpy(record.data() + sizes.cbHeader, data.data(), chunk);
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<ULONG>(chunk), SECBUFFER_DATA, record.data() + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = ::EncryptMessage(&session.handle, 0, &message, 0);
    if (status != SEC_E_OK) {
      reason_ = StatusReason(status);
      return false;
    }
    const std::size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    gathered_.append(record.data(), length);
    data.remove_prefix(chunk);
    if (gathered_.size() >= kGatheredSend || data.empty()) {
      const bool sent = WriteTransport(gathered_);
      gathered_.clear();
      if (!sent) {
        reason_ = FailureReason(0);
        return false;
      }
    }
  }
  return true;
}

void TlsStream::SendCloseAlert() noexcept {
  State& session = *state_;
  if (!session.established || session.close_sent) return;
  session.close_sent = true;
  try {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof(type), SECBUFFER_TOKEN, &type};
    SecBufferDesc controls{SECBUFFER_VERSION, 1, &control};
    if (::ApplyControlToken(&session.handle, &controls) != SEC_E_OK) return;
    Bytes alert;
    HandshakeStep(session, nullptr, &alert);
    // What the peer still sends, its own close alert, can be read after it.
    if (!alert.empty()) WriteTransport(alert);
  } catch (...) {
    // Of no consequence: the connection closes next anyway.
  }
}

namespace {

std::string CertNameText(const CERT_NAME_BLOB* name) {
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD n = ::CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name), type,
                                   nullptr, 0);
  if (n <= 1) return "";
  std::wstring text(n, L'\0');
  ::CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(name), type, text.data(), n);
  text.resize(n - 1);
  return Narrow(text);
}

const char* ProtocolName(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
  if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
  return "";
}

}  // namespace

TlsPeerSummary TlsStream::PeerSummary() const {
  TlsPeerSummary summary;
  CtxtHandle* handle = &state_->handle;
  if (!SecIsValidHandle(handle)) return summary;
  SecPkgContext_ConnectionInfo info{};
  if (::QueryContextAttributesW(handle, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
    summary.protocol = ProtocolName(info.dwProtocol);
  }
  SecPkgContext_CipherInfo cipher{};
  cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (::QueryContextAttributesW(handle, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) {
    summary.cipher = Narrow(cipher.szCipherSuite);
  }
  PCCERT_CONTEXT cert = nullptr;
  if (::QueryContextAttributesW(handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) == SEC_E_OK &&
      cert != nullptr) {
    summary.subject = CertNameText(&cert->pCertInfo->Subject);
    summary.issuer = CertNameText(&cert->pCertInfo->Issuer);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
      return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                    t.dwLowDateTime);
    };
    constexpr long long kTicksPerDay = 864'000'000'000LL;  // 100 ns ticks
    summary.has_expiry = true;
    summary.days_left = static_cast<long>((ticks(cert->pCertInfo->NotAfter) - ticks(now)) /
                                          kTicksPerDay);
    ::CertFreeCertificateContext(cert);
  }
  return summary;
}

}  // namespace haldwick
