// Sealing the settings' secrets (PASS, Code) for the current user account:
// a reversible form that only this account opens.
//
// POSIX: libsodium's secretbox (XSalsa20-Poly1305) under a random key kept
// in a file of the user (`key_path`, outside the application directory);
// the sealed text is the base64 of a random nonce and the box.
// Windows: the per-user data-protection service (CryptProtectData), which
// keeps the key with the account itself; `key_path` is unused there, and
// the sealed text is the base64 of the service's blob.
//
// Each system marks its sealed values with a marker of its own, so that a
// value sealed on the other system is still known as sealed (and does not
// open) rather than taken as plain text.
//
// Not thread-safe; the settings use it on the main thread.
#ifndef HALDWICK_PLATFORM_SECRET_SEAL_H_
#define HALDWICK_PLATFORM_SECRET_SEAL_H_

#include <array>
#include <string>
#include <string_view>

namespace haldwick {

inline constexpr std::string_view kSodiumSealMarker = "sbox1:";
inline constexpr std::string_view kWindowsSealMarker = "dpapi1:";

// The marker of the values this system seals.
std::string_view SealMarker();

class SecretSeal {
 public:
  // Nothing is read or created until a value is opened or sealed.
  explicit SecretSeal(std::string key_path);
  ~SecretSeal();  // wipes the key from memory
  SecretSeal(const SecretSeal&) = delete;
  SecretSeal& operator=(const SecretSeal&) = delete;

  // Opens `sealed` (what follows the marker) into *value. False when it
  // does not open (no key, another key or account, garbage): *value = "".
  // Never creates a key.
  bool Open(std::string_view sealed, std::string* value);

  // The sealed text of `value`, without the marker. On POSIX the key file
  // (mode 0600) and its folder (mode 0700, with missing parents) are created
  // at the first use; an existing key file that cannot be read or holds no
  // key is never replaced, as values sealed under it would be lost.
  // Throws MError "Secret Key Error." when there is no key to seal with (on
  // Windows: when the service refuses).
  std::string Seal(std::string_view value);

 private:
  bool ReadKey();
  bool ReadOrCreateKey();

  std::string key_path_;                 // POSIX
  std::array<unsigned char, 32> key_{};  // POSIX
  bool have_key_ = false;                // POSIX
};

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_SECRET_SEAL_H_
