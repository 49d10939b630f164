#include "platform/blake2b.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sodium.h>
#endif

namespace haldwick {
namespace {

std::string Hex(std::string_view data, std::size_t size) {
  unsigned char digest[kBlake2bMaxBytes];
  Blake2b(digest, size, data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// 256 bytes 0..255, four times, and one more: crosses several blocks and
// ends in a partial one.
std::string Bytes1025() {
  std::string data;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) data.push_back(static_cast<char>(b));
  }
  return data + "x";
}

TEST(Blake2bTest, KnownDigests) {
  struct Case {
    std::string data;
    std::size_t size;
    const char* digest;
  };
  const Case cases[] = {
      // RFC 7693, Appendix A.
      {"abc", 64,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"", 64,
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {Bytes1025(), 16, "deefad9138e151596d5ca45fe53d7715"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.data, c.size), c.digest) << c.data.size() << " bytes";
  }
}

#ifndef _WIN32
// The Linux build has libsodium: its generic hash is BLAKE2b, and every
// input length around the block edges and every digest size must agree.
TEST(Blake2bTest, SameDigestsAsLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::string data;
  for (std::size_t length = 0; length <= 600; ++length) {
    for (std::size_t size : {1u, 16u, 32u, 33u, 64u}) {
      unsigned char ours[kBlake2bMaxBytes];
      unsigned char theirs[kBlake2bMaxBytes];
      Blake2b(ours, size, data);
      crypto_generichash(theirs, size, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      ASSERT_EQ(std::string(ours, ours + size), std::string(theirs, theirs + size))
          << length << " bytes, digest of " << size;
    }
    data.push_back(static_cast<char>(length * 31 + 7));
  }
}
#endif

}  // namespace
}  // namespace haldwick
