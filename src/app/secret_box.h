// SecretBox: the protected form of the settings' secrets (PASS, Code).
//
// A protected value is the system's marker followed by the text that the
// platform's sealing (platform/secret_seal.h) gives: only the current user
// account opens it. A value that carries the other system's marker is
// protected too but never opens here. A value without a marker is plain
// text.
//
// Not thread-safe; the settings use it on the main thread.
#ifndef HALDWICK_APP_SECRET_BOX_H_
#define HALDWICK_APP_SECRET_BOX_H_

#include <string>
#include <string_view>

#include "platform/secret_seal.h"

namespace haldwick {

// Where POSIX keeps the key of the user's sealed values:
// $XDG_CONFIG_HOME/haldwick/secret.key when $XDG_CONFIG_HOME is an absolute
// path, else ~/.config/haldwick/secret.key; "" when no home is known.
// Windows keeps the key with the account and reads no file.
std::string DefaultSecretKeyPath();

class SecretBox {
 public:
  // Nothing is read or created until a value is opened or sealed.
  explicit SecretBox(std::string key_path);
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  enum class OpenStatus {
    kPlain,   // no marker: *value = stored
    kOpened,  // *value = the protected value
    kFailed,  // marked but does not open (no key, another key or system, garbage): *value = ""
  };

  // Reads an existing key; never creates one.
  OpenStatus Open(std::string_view stored, std::string* value);

  // The protected form of `value`; the key is created at the first use.
  // Throws MError "Secret Key Error." when there is no key to use.
  std::string Seal(std::string_view value);

 private:
  SecretSeal seal_;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_SECRET_BOX_H_
