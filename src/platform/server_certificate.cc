/*
 * Settles which certificate and key paths apply, makes the self-made pair if needed, then builds
 * the server's TLS context from them. An early return leaves the context null and the reason
 * filled in.
 */
#include "platform/server_certificate.h"

#include <mutex>
#include <vector>

#include "platform/file.h"
#include "platform/resolver.h"

namespace haldwick {

ServerCertificate LoadServerCertificate(const std::string& app_dir, const std::string& cert_file,
                                        const std::string& key_file) {
  ServerCertificate result;
  std::string cert = cert_file;
  std::string key = key_file;
  if (cert.empty() && key.empty()) {
    cert = JoinPath(app_dir, kPOP3CertFileName);
    key = JoinPath(app_dir, kPOP3KeyFileName);
    static std::mutex making;
    std::lock_guard<std::mutex> lock(making);
    // Tested under the lock, so a caller that waited finds the first one's files and goes on to
    // load them. With just one file present nothing is made either.
    if (!FileExists(cert) && !FileExists(key)) {
      std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
      const std::string host = MachineHostName();
      if (!host.empty() && host != "localhost") names.push_back(host);
      if (!MakeSelfSignedCertificate(names, kSelfMadeCertificateDays, cert, key, &result.reason)) {
        return result;
      }
      result.made = cert;
    }
  } else if (cert.empty() || key.empty()) {
    result.reason = "TLSCert and TLSKey must be set together";
    return result;
  }
  result.context = TlsContext::ForServer(cert, key, &result.reason);
  return result;
}

}  // namespace haldwick
