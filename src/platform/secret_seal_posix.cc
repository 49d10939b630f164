/*
 * Seals strings as Base64 text with libsodium's secretbox under a 32-byte key kept in a file, and
 * opens them again. Seal creates the key file when there is none, while Open only reads one, so
 * opening never makes a key. Both go through ReadKey, which keeps the key in key_ and sets
 * have_key_, so the file is not read again once that has worked. The bytes under the Base64 are
 * the nonce, then the tag and ciphertext.
 */
#include "platform/secret_seal.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/user_paths.h"

namespace haldwick {
namespace {

static_assert(crypto_secretbox_KEYBYTES == 32);
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;
constexpr int kKeyFolderMode = 0700;

bool InitSodium() {
  // sodium_init gives 1 when the library was already set up, so only a negative result is a
  // failure. The static keeps the first answer.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string ParentOf(const std::string& path) {
  std::string::size_type slash = path.rfind(kPathSeparator);
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string_view SealMarker() { return kSodiumSealMarker; }

SecretSeal::SecretSeal(std::string key_path) : key_path_(std::move(key_path)) {}

SecretSeal::~SecretSeal() { sodium_memzero(key_.data(), key_.size()); }

bool SecretSeal::ReadKey() {
  if (have_key_) return true;
  if (key_path_.empty() || !InitSodium()) return false;
  std::string contents;
  if (ReadWholeFile(key_path_, &contents) != ReadStatus::kOk) return false;
  // Only a file of exactly 32 bytes counts as a key; any other size leaves have_key_ false.
  if (contents.size() == key_.size()) {
    std::memcpy(key_.data(), contents.data(), key_.size());
    have_key_ = true;
  }
  sodium_memzero(contents.data(), contents.size());
  return have_key_;
}

bool SecretSeal::ReadOrCreateKey() {
  if (ReadKey()) return true;
  // A key file that exists but could not be used is left alone: replacing it would make everything
  // sealed under it impossible to open.
  if (key_path_.empty() || !InitSodium() || FileMode(key_path_) >= 0) return false;
  const std::string folder = ParentOf(key_path_);
  if (!CreateDirectories(folder) || !SetFileMode(folder, kKeyFolderMode)) return false;
  std::array<unsigned char, 32> fresh;
  crypto_secretbox_keygen(fresh.data());
  CreateOnceStatus status = CreatePrivateFileOnce(
      key_path_, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
  if (status == CreateOnceStatus::kCreated) {
    key_ = fresh;
    have_key_ = true;
  }
  sodium_memzero(fresh.data(), fresh.size());
  // kExists: another process made the key just now; use that one.
  return have_key_ || (status == CreateOnceStatus::kExists && ReadKey());
}

bool SecretSeal::Open(std::string_view sealed, std::string* value) {
  value->clear();
  if (!ReadKey()) return false;
  std::vector<unsigned char> box(sealed.size() + 1);  // never a null buffer
  std::size_t box_size = 0;
  if (sodium_base642bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &box_size,
                        nullptr, kBase64Variant) != 0 ||
      box_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return false;
  }
  const unsigned char* nonce = box.data();
  const unsigned char* cipher = box.data() + crypto_secretbox_NONCEBYTES;
  const std::size_t cipher_size = box_size - crypto_secretbox_NONCEBYTES;
  const std::size_t plain_size = cipher_size - crypto_secretbox_MACBYTES;
  std::vector<unsigned char> plain(plain_size + 1);  // never a null buffer
  if (crypto_secretbox_open_easy(plain.data(), cipher, cipher_size, nonce, key_.data()) != 0) {
    return false;
  }
  value->assign(reinterpret_cast<const char*>(plain.data()), plain_size);
  sodium_memzero(plain.data(), plain.size());
  return true;
}

std::string SecretSeal::Seal(std::string_view value) {
  if (!ReadOrCreateKey()) throw MError("Secret Key Error.");
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 value.size());
  unsigned char* nonce = box.data();
  // Each call draws a new nonce, since reusing one under the same key would break the encryption.
  // Sealing the same value twice therefore gives different texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(value.data()), value.size(), nonce,
                        key_.data());
  // This length counts the NUL: a 5-byte value makes a box of 45 bytes, 60 characters and an
  // encoded_size of 61.
  const std::size_t encoded_size = sodium_base64_encoded_len(box.size(), kBase64Variant);
  std::string encoded(encoded_size, '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64Variant);
  encoded.resize(encoded_size - 1);  // the terminating NUL
  return encoded;
}

}  // namespace haldwick
