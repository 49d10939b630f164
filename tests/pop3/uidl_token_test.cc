/*
 * Checks from tables that an id of 1 to 70 characters between 0x21 and 0x7e leaves UidlToken
 * unchanged, and that a different one becomes "~H" and 32 hex digits.
 */
#include "pop3/uidl_token.h"

#include <gtest/gtest.h>

#include <string>

namespace haldwick {
namespace {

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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UidlToken(c.id), c.expected) << "id \"" << c.id << "\"";
    // The token has 34 characters, within the limit of 70, so it must pass the same form check as
    // an id sent as it is.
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
