#include "pop3/uidl_token.h"

#include <sodium.h>

namespace haldwick {

bool IsUniqueIdForm(std::string_view id) {
  if (id.empty() || id.size() > kMaxUniqueIdBytes) return false;
  for (char c : id) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
}

std::string UidlToken(std::string_view id) {
  if (IsUniqueIdForm(id)) return std::string(id);
  unsigned char digest[16];
  static_assert(sizeof(digest) >= crypto_generichash_BYTES_MIN);
  // Unkeyed: the token must be the same in every run.
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(id.data()),
                     id.size(), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "~H";
  token.reserve(2 + 2 * sizeof(digest));
  for (unsigned char byte : digest) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

}  // namespace haldwick
