#include "platform/secret_seal.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "platform/error.h"
#include "platform/secure_memory.h"

// The data-protection service binds a blob to the account that made it: the
// account's own key, which the system keeps and guards with its logon, seals
// and opens it. No key file of ours is involved.

namespace haldwick {
namespace {

constexpr DWORD kBase64Flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

// Frees what the service allocated, wiping it first when it held a secret.
class LocalBlob {
 public:
  LocalBlob() = default;
  ~LocalBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe) WipeBytes(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }
  LocalBlob(const LocalBlob&) = delete;
  LocalBlob& operator=(const LocalBlob&) = delete;

  DATA_BLOB blob{0, nullptr};
  bool wipe = false;
};

DATA_BLOB InputBlob(const void* data, std::size_t size) {
  static BYTE empty = 0;  // the service wants a buffer even for no bytes
  DATA_BLOB in;
  in.cbData = static_cast<DWORD>(size);
  in.pbData = size == 0 ? &empty : static_cast<BYTE*>(const_cast<void*>(data));
  return in;
}

std::string Base64(const BYTE* data, DWORD size) {
  DWORD chars = 0;
  if (!::CryptBinaryToStringA(data, size, kBase64Flags, nullptr, &chars)) return "";
  std::string text(chars, '\0');
  if (!::CryptBinaryToStringA(data, size, kBase64Flags, text.data(), &chars)) return "";
  text.resize(chars);  // without the terminating NUL
  return text;
}

}  // namespace

std::string_view SealMarker() { return kWindowsSealMarker; }

SecretSeal::SecretSeal(std::string key_path) : key_path_(std::move(key_path)) {}

SecretSeal::~SecretSeal() = default;

bool SecretSeal::Open(std::string_view sealed, std::string* value) {
  value->clear();
  if (sealed.empty() || sealed.size() > 0x7fffffff) return false;
  DWORD size = 0;
  if (!::CryptStringToBinaryA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64,
                              nullptr, &size, nullptr, nullptr) ||
      size == 0) {
    return false;
  }
  std::vector<BYTE> bytes(size);
  if (!::CryptStringToBinaryA(sealed.data(), static_cast<DWORD>(sealed.size()), CRYPT_STRING_BASE64,
                              bytes.data(), &size, nullptr, nullptr) ||
      Base64(bytes.data(), size) != sealed) {
    // Only the text that Seal writes opens: the decoder passes over
    // blanks and whatever follows the padding.
    return false;
  }
  DATA_BLOB in = InputBlob(bytes.data(), size);
  LocalBlob out;
  out.wipe = true;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob)) {
    return false;
  }
  value->assign(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  return true;
}

std::string SecretSeal::Seal(std::string_view value) {
  if (value.size() > 0x7fffffff) throw MError("Secret Key Error.");
  DATA_BLOB in = InputBlob(value.data(), value.size());
  LocalBlob out;
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    throw MError("Secret Key Error.");
  }
  std::string text = Base64(out.blob.pbData, out.blob.cbData);
  if (text.empty()) throw MError("Secret Key Error.");
  return text;
}

}  // namespace haldwick
