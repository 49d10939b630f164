// The certificate the POP3 and the IMAP server share: the PEM files the
// settings name (TLSCert and TLSKey), or the self-made pair in the
// application directory, made at its first use and kept, so a client that
// trusted it goes on trusting it whichever server it meets.
#ifndef HALDWICK_PLATFORM_SERVER_CERTIFICATE_H_
#define HALDWICK_PLATFORM_SERVER_CERTIFICATE_H_

#include <memory>
#include <string>

#include "platform/tls.h"

namespace haldwick {

// The self-made certificate and key, in the application directory.
inline constexpr char kPOP3CertFileName[] = "POP3-cert.pem";
inline constexpr char kPOP3KeyFileName[] = "POP3-key.pem";
inline constexpr int kSelfMadeCertificateDays = 3650;  // ten years

struct ServerCertificate {
  std::unique_ptr<TlsContext> context;  // null: unusable, and `reason` says why
  std::string made;                     // the certificate file made by this call, if one was
  std::string reason;
};

// Loads the server context from `cert_file` and `key_file`, or, when both
// are empty, from the self-made pair in `app_dir`, which it makes first when
// neither file is there. Both servers may start at once: the making is done
// by one of them only, so they serve the same certificate.
ServerCertificate LoadServerCertificate(const std::string& app_dir, const std::string& cert_file,
                                        const std::string& key_file);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SERVER_CERTIFICATE_H_
