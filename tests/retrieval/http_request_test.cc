#include "retrieval/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace haldwick {
namespace {

using namespace std::string_literals;

TEST(HttpRequestTest, RequestBytes) {
  struct Case {
    const char* resource;
    const char* host_port;
    std::string code;
    std::string expected;
  };
  const Case cases[] = {
      {"/cgi-bin/feed.cgi?u=1", "mail.example:8080", "s3cr3t",
       "GET /cgi-bin/feed.cgi?u=1 HTTP/1.0\r\n"
       "Host: mail.example:8080\r\n"
       "Referer: http://haldwick.example/software/haldwick/\r\n"
       "User-Agent: Haldwick/2.0\r\n"
       "Cookie: CODE=s3cr3t\r\n"
       "\r\n"},
      {"http://mail.example/feed", "mail.example", "",
       "GET http://mail.example/feed HTTP/1.0\r\n"
       "Host: mail.example\r\n"
       "Referer: http://haldwick.example/software/haldwick/\r\n"
       "User-Agent: Haldwick/2.0\r\n"
       "Cookie: CODE=\r\n"
       "\r\n"},
      // The code goes out unencoded, whatever it holds.
      {"/", "h", "a b;c=d%20",
       "GET / HTTP/1.0\r\nHost: h\r\nReferer: http://haldwick.example/software/haldwick/\r\n"
       "User-Agent: Haldwick/2.0\r\nCookie: CODE=a b;c=d%20\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRequest(c.resource, c.host_port, c.code), c.expected) << c.resource;
  }
}

TEST(HttpRequestTest, ReceivedBlocksStopAtTheirFirstZeroByte) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::string expected;
  };
  const Case cases[] = {
      {"plain blocks", {"HTTP/1.0 200", " OK\r\n"}, "HTTP/1.0 200 OK\r\n"},
      {"zero inside a block", {"ab\0cd"s, "ef"}, "abef"},
      {"zero first", {"\0abc"s, "x"}, "x"},
      {"zero last", {"abc\0"s}, "abc"},
      {"empty block", {"", "z"}, "z"},
  };
  for (const Case& c : cases) {
    ResponseText response;
    for (const std::string& block : c.blocks) response.Append(block);
    EXPECT_EQ(response.view(), c.expected) << c.name;
  }
}

TEST(HttpRequestTest, ResponseGrowsByHalfItsSize) {
  // Many 2048-byte blocks: every byte kept, and the room held never more
  // than about one and a half times the text (plus one block) once it is big.
  ResponseText response;
  std::string block(kReceiveBlockBytes, 'x');
  std::size_t most_spare = 0;
  for (int i = 0; i < 4096; ++i) {
    block[0] = static_cast<char>('a' + i % 26);
    response.Append(block);
    if (response.size() > (1u << 20)) {
      most_spare = std::max(most_spare, response.capacity() * 100 / response.size());
    }
  }
  ASSERT_EQ(response.size(), 4096u * kReceiveBlockBytes);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(response.view()[i * kReceiveBlockBytes], static_cast<char>('a' + i % 26)) << i;
  }
  EXPECT_LE(most_spare, 151u);
  response.Clear();
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(response.capacity(), 0u);
}

}  // namespace
}  // namespace haldwick
