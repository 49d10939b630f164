// SecretBox: the protected form of the settings' secrets (PASS, Code).
//
// A protected value is kProtectedMarker followed by the base64 of a random
// nonce and the libsodium secretbox (XSalsa20-Poly1305) of the value, under
// a random key kept in a file of the current user outside the application
// directory: only that user, with that key, can open it. A value without the
// marker is plain text.
//
// Not thread-safe; the settings use it on the main thread.
#ifndef HALDWICK_APP_SECRET_BOX_H_
#define HALDWICK_APP_SECRET_BOX_H_

#include <array>
#include <string>
#include <string_view>

namespace haldwick {

inline constexpr char kProtectedMarker[] = "sbox1:";

// $XDG_CONFIG_HOME/haldwick/secret.key when $XDG_CONFIG_HOME is an absolute
// path, else ~/.config/haldwick/secret.key; "" when no home is known.
std::string DefaultSecretKeyPath();

class SecretBox {
 public:
  // Nothing is read or created until a value is opened or sealed.
  explicit SecretBox(std::string key_path);
  ~SecretBox();  // wipes the key from memory
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;

  enum class OpenStatus {
    kPlain,   // no marker: *value = stored
    kOpened,  // *value = the protected value
    kFailed,  // marked but does not open (no key, another key, garbage): *value = ""
  };

  // Reads an existing key file; never creates one.
  OpenStatus Open(std::string_view stored, std::string* value);

  // The protected form of `value`. The key file (mode 0600) and its folder
  // (mode 0700, with missing parents) are created at the first use. An
  // existing key file that cannot be read or holds no key is never
  // replaced: values sealed under it would be lost.
  // Throws MError "Secret Key Error." when there is no key to use.
  std::string Seal(std::string_view value);

 private:
  bool ReadKey();
  bool ReadOrCreateKey();

  std::string key_path_;
  std::array<unsigned char, 32> key_{};
  bool have_key_ = false;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_SECRET_BOX_H_
