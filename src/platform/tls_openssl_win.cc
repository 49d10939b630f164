#include "platform/tls_openssl_os.h"

#include <windows.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <wincrypt.h>

#include <vector>

#include "platform/win_text.h"

// wincrypt.h names some of OpenSSL's types as macros.
#undef X509_NAME
#undef X509_EXTENSIONS

namespace haldwick {
namespace {

// OpenSSL reads no configuration file here: its default place is a folder on
// the system drive that any user may create, and a file there could weaken
// every session. Asked for before any other use of the library, which then
// takes it as already done, however a later call asks for one.
[[maybe_unused]] const bool kNoConfiguration =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;

}  // namespace

bool UseSystemTrustStore(SSL_CTX* ctx, std::string* reason) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // The roots, and the intermediate certificates that Windows keeps beside
  // them for chains whose server sends too few. OpenSSL still wants a chain
  // to end at a self-signed root.
  int added = 0;
  for (const char* name : {"ROOT", "CA"}) {
    HCERTSTORE system = ::CertOpenSystemStoreA(0, name);
    if (system == nullptr) {
      if (std::string(name) == "CA") continue;
      *reason = "cannot open the system's ROOT certificates (" + SystemReason(::GetLastError()) +
                ")";
      return false;
    }
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(system, certificate)) != nullptr) {
      const unsigned char* der = certificate->pbCertEncoded;
      X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
      // One that OpenSSL cannot read is left out, as is a second copy.
      if (x509 == nullptr) continue;
      if (X509_STORE_add_cert(store, x509) == 1) ++added;
      X509_free(x509);
    }
    ::CertCloseStore(system, 0);
  }
  ERR_clear_error();
  if (added == 0) {
    *reason = "cannot use the system's trust store (no certificate in its ROOT store)";
    return false;
  }
  return true;
}

std::FILE* OpenForReading(const std::string& path) {
  return ::_wfopen(Widen(path).c_str(), L"rb");
}

namespace {

// The access list that lets the user of this process, and no one else, do
// everything with the file; nothing is inherited from its folder.
class UserOnlyAccess {
 public:
  bool Make() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool have_user =
        size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    ::CloseHandle(token);
    if (!have_user) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    return ::InitializeAcl(acl, acl_size, ACL_REVISION) &&
           ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

bool WritePrivateFile(const std::string& path, std::string_view data, std::string* reason) {
  const std::wstring wide = Widen(path);
  ::DeleteFileW(wide.c_str());
  UserOnlyAccess access;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool ok = access.Make();
  if (ok) {
    file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = file != INVALID_HANDLE_VALUE;
  }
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

void RemovePrivateFile(const std::string& path) { ::DeleteFileW(Widen(path).c_str()); }

}  // namespace haldwick
