// What the OpenSSL backend (tls_openssl.cc) takes from the system it runs
// on: the trusted roots, and the files of the self-made certificate.
// tls_openssl_posix.cc and tls_openssl_win.cc; for the platform layer only.
#ifndef HALDWICK_PLATFORM_TLS_OPENSSL_OS_H_
#define HALDWICK_PLATFORM_TLS_OPENSSL_OS_H_

#include <openssl/ssl.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace haldwick {

// Trusts the system's certificates in `ctx`: OpenSSL's default paths on
// POSIX; on Windows the certificates of the system's ROOT and CA stores.
// False with the reason when there are none to be had.
bool UseSystemTrustStore(SSL_CTX* ctx, std::string* reason);

// fopen(path, "rb") for a path in UTF-8; errno says why it failed.
std::FILE* OpenForReading(const std::string& path);

// Writes `data` to a new file that only the user may read or write (0600 on
// POSIX, an access list of the user alone on Windows); an old file under the
// name is replaced. False with the reason ("cannot write PATH: ..."), and
// nothing left under the name, when it fails.
bool WritePrivateFile(const std::string& path, std::string_view data, std::string* reason);

void RemovePrivateFile(const std::string& path);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_TLS_OPENSSL_OS_H_
