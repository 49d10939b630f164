#include "retrieval/http_request.h"

#include <gtest/gtest.h>

#include "product/application_title.h"
#include "retrieval/proxy_tunnel.h"

#include <string>
#include <utility>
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

TEST(HttpRequestTest, ResponseTextKeepsEveryByteAndTakesOffItsFront) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> steps;  // append, then take off
    std::string expected;
  };
  // Literals with a zero byte need the s suffix, as a plain literal would end at the first zero.
  // In "front taken off", taking 4 from "abcdef" leaves "ef", and "gh" then makes "efgh".
  const Case cases[] = {
      {"plain blocks", {{"HTTP/1.0 200", 0}, {" OK\r\n", 0}}, "HTTP/1.0 200 OK\r\n"},
      {"zero inside a block", {{"ab\0cd"s, 0}, {"ef", 0}}, "ab\0cdef"s},
      {"zero first and last", {{"\0abc\0"s, 0}, {"x", 0}}, "\0abc\0x"s},
      {"empty block", {{"", 0}, {"z", 0}}, "z"},
      {"front taken off", {{"abcdef", 4}, {"gh", 0}}, "efgh"},
      {"all taken off, then more", {{"abc", 3}, {"de", 0}}, "de"},
      {"more taken off than held", {{"abc", 9}}, ""},
  };
  for (const Case& c : cases) {
    ResponseText response;
    for (const auto& [block, taken] : c.steps) {
      response.Append(block);
      response.Consume(taken);
    }
    EXPECT_EQ(response.view(), c.expected) << c.name;
  }
  // Bytes taken off make room: the room stops growing while what is held
  // stays the same size.
  ResponseText window;
  const std::string block(kReceiveBlockBytes, 'w');
  for (int i = 0; i < 4; ++i) window.Append(block);
  const std::size_t room = window.capacity();
  for (int i = 0; i < 1000; ++i) {
    // Taking off before appending keeps the text at four blocks or fewer; the other order would
    // hold five for a moment and could need more room.
    window.Consume(kReceiveBlockBytes);
    window.Append(block);
  }
  EXPECT_EQ(window.size(), 4 * kReceiveBlockBytes);
  EXPECT_EQ(window.capacity(), room);
}

TEST(HttpRequestTest, ResponseGrowsByHalfItsSize) {
  // Many 2048-byte blocks: every byte kept, and the room held never more
  // than about one and a half times the text (plus one block) once it is big.
  constexpr std::size_t kReceiveBlockBytes = 2048;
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
TEST(ProxyAuthorizationTest, BasicCredentialsAndWhereTheyGo) {
  struct Row {
    const char* user;
    const char* password;
    const char* line;
  };
  const Row rows[] = {
      {"", "ignored", ""},
      {"Aladdin", "open sesame", "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
      {"a", "", "Proxy-Authorization: Basic YTo=\r\n"},
      {"ab", "c", "Proxy-Authorization: Basic YWI6Yw==\r\n"},
      {"u", "p:w", "Proxy-Authorization: Basic dTpwOnc=\r\n"},
      {"test", "\xc2\xa3", "Proxy-Authorization: Basic dGVzdDrCow==\r\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProxyAuthorization(row.user, row.password), row.line) << row.user;
  }
  const std::string line = ProxyAuthorization("Aladdin", "open sesame");
  EXPECT_EQ(BuildConnectRequest("mail.example", 443, line),
            "CONNECT mail.example:443 HTTP/1.0\r\nHost: mail.example:443\r\n" + line + "\r\n");
  EXPECT_EQ(BuildConnectRequest("::1", 8443),
            "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n\r\n");
  EXPECT_EQ(BuildRequest("http://h/c", "h", "k", "", false, line),
            "GET http://h/c HTTP/1.0\r\nHost: h\r\nReferer: " + std::string(kRefererURL) +
                "\r\nUser-Agent: " + kApplicationTitle + "\r\nCookie: CODE=k\r\n" + line +
                "\r\n");
  EXPECT_TRUE(ProxyWantsAuthentication("HTTP/1.0 407 Proxy Authentication Required\r\n"));
  EXPECT_FALSE(ProxyWantsAuthentication("HTTP/1.0 403 Forbidden\r\n"));
}

TEST(HttpRequestTest, ExtensionsGoBeforeTheEmptyLineAndNothingElseChanges) {
  const std::string plain = BuildRequest("/c", "h:81", "k");
  EXPECT_EQ(BuildRequest("/c", "h:81", "k", "", false), plain);
  EXPECT_EQ(BuildRequest("/c", "h:81", "k", "1.ab.5", true),
            plain.substr(0, plain.size() - 2) +
                "X-Haldwick-Since: 1.ab.5\r\nAccept-Encoding: gzip\r\n\r\n");
  EXPECT_EQ(BuildRequest("/c", "h:81", "k", "", true),
            plain.substr(0, plain.size() - 2) + "Accept-Encoding: gzip\r\n\r\n");
}

}  // namespace haldwick
