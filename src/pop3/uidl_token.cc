#include "pop3/uidl_token.h"

#include "platform/generic_hash.h"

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
  // BLAKE2b-128, unkeyed (libsodium's generic hash): the token must be the
  // same in every run and on every system, so that a mailbox moved between
  // them keeps its tokens.
  unsigned char digest[16];
  GenericHash(digest, sizeof(digest), id);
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
