#include "pop3/uidl_token.h"

#include <gtest/gtest.h>

#include <string>

namespace haldwick {
namespace {

// The bytes 0 to 255 in order.
std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(UidlTokenTest, IdsInTheRfcFormGoOutAsStoredOthersAsStableTokens) {
  struct Case {
    std::string id;
    std::string expected;
  };
  // The tokens are BLAKE2b-128 digests, worked out independently.
  const Case cases[] = {
      {"uid-one", "uid-one"},
      {"!", "!"},
      {"~~~", "~~~"},
      {std::string(70, 'x'), std::string(70, 'x')},
      {"", "~Hcae66941d9efbd404e4d88758ea67670"},
      {"uid three", "~H4d0d1f0e523e8b9a07130fcd084994e2"},
      {std::string(71, 'x'), "~Hd12cc52acf867f4b7e9e4036a0fd4577"},
      {"caf\xe9", "~H645dfd96c4396ca87bd20939253c755e"},
      {"tab\there", "~Hbe872c6ee6b9eacfdb18644b400fca13"},
      {"a\x7f", "~H0c82cc37f98840ec385b669ae31f99aa"},
      // Taken from the build before the hash came from libsodium on both
      // systems: mailboxes made then keep their tokens. Lengths around the
      // hash's 128-byte block, and bytes of every value.
      {std::string(127, 'y') + " ", "~Hd006e35843899a3448c7b2c0877aeec0"},
      {std::string(128, ' '), "~Hb8f8c6f8938c471bcb4fdf7e3555e86d"},
      {std::string(129, '\x01'), "~H1a345ec9eefcff6a66512b7f60df8eec"},
      {AllByteValues(), "~Hc2472c0ac37a8dbdb25f05ada0d82643"},
      {std::string("a\0b", 3), "~H852635742d6eb30fdccb0e7c1b53d92f"},
      {"\r\n", "~Hfcd23376357de7a108cce1a61367c822"},
      {"\xff\xfe", "~H3b5fb42ab711d6a91d6d6755674b3fc7"},
      {"message id with spaces <x@y>", "~H6cd38d81fd8b8fc34007a2bbc340e07b"},
      {std::string(1000, '~') + "\x80", "~H2165f4422ac55395119f95c342e0d413"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UidlToken(c.id), c.expected) << "id \"" << c.id << "\"";
    EXPECT_TRUE(IsUniqueIdForm(UidlToken(c.id))) << "id \"" << c.id << "\"";
  }
}

TEST(UidlTokenTest, FormIsOneToSeventyPrintableNonBlankCharacters) {
  struct Case {
    std::string id;
    bool in_form;
  };
  // The rows sit on both sides of the edges: 70 and 71 characters, 0x20 and 0x21, 0x7e and 0x7f.
  // The NUL row states its length, or the string would end at "a".
  const Case cases[] = {
      {"a", true},
      {std::string(70, '~'), true},
      {std::string(71, 'a'), false},
      {"", false},
      {" a", false},
      {"a\r", false},
      {std::string("a\0b", 3), false},
      {"\x21\x7e", true},
      {"\x20", false},
      {"\x7f", false},
      {"\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUniqueIdForm(c.id), c.in_form) << "id \"" << c.id << "\"";
  }
}

}  // namespace
}  // namespace haldwick
