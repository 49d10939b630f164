/*
 * Tests the parsing around an HTTP fetch: judging a response body by its Content-Length, finding a
 * redirect that changes nothing but the scheme, and asking a proxy for a tunnel. ResponseHeader is
 * fed the response block by block in arrival order and is asked for its verdict once the last
 * block is in. The redirect and proxy functions get whole strings instead. Tables drive the larger
 * tests, and each failure message carries the case it came from.
 */
#include "retrieval/response_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "retrieval/proxy_tunnel.h"

namespace haldwick {
namespace {

TEST(ResponseHeaderTest, ContentLengthTellsACompleteBodyFromACutOne) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;  // as they arrive
    bool complete;
    std::uint64_t body_bytes;
  };
  // Declares five body bytes, so the cases built on it differ in the body alone: "abcd" is one
  // short, "abcdef" one over, and neither counts as complete. The NUL case gives its length
  // explicitly, since a plain C string would end after the "a".
  const std::string h = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
  const Case cases[] = {
      {"exact body in one block", {h + "abcde"}, true, 5},
      {"exact body over blocks",
       {"HTTP/1.0 200 OK\r\nConte", "nt-Length: 5\r", "\n\r", "\nab", "cde"},
       true,
       5},
      {"end of header split after CR LF CR",
       {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r", "\nx"},
       true,
       1},
      {"short body", {h + "abcd"}, false, 4},
      {"long body", {h + "abcdef"}, false, 6},
      {"no length", {"HTTP/1.0 200 OK\r\n\r\nabcde"}, false, 5},
      {"header cut", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"}, false, 0},
      {"name in other case, blanks",
       {"HTTP/1.0 200 OK\r\ncontent-LENGTH:\t 2 \r\n\r\nab"},
       true,
       2},
      {"zero length", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, 0},
      {"not a number", {"HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nabcde"}, false, 5},
      {"signed", {"HTTP/1.0 200 OK\r\nContent-Length: +5\r\n\r\nabcde"}, false, 5},
      {"two that disagree",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcde"},
       false,
       5},
      {"two that agree",
       {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
       true,
       3},
      {"length in the body only", {"HTTP/1.0 200 OK\r\n\r\nContent-Length: 0\r\n"}, false, 19},
      {"NUL bytes count", {h + std::string("a\0\0de", 5)}, true, 5},
      {"X-Content-Length is another field",
       {"HTTP/1.0 200 OK\r\nX-Content-Length: 2\r\n\r\nab"},
       false,
       2},
  };
  for (const Case& c : cases) {
    ResponseHeader header;
    // One header object sees all blocks of a case, so a line or the closing CR LF CR LF may be
    // split anywhere and must still be recognised.
    for (const std::string& b : c.blocks) header.Observe(b);
    EXPECT_EQ(header.BodyMatchesContentLength(), c.complete) << c.name;
    // Body bytes are counted even when no length can be used. With the length in the body only,
    // the text after the blank line is 15 + 1 + 1 + 2 = 19 bytes and must not be taken for a
    // field.
    EXPECT_EQ(header.BodyBytes(), c.body_bytes) << c.name;
  }
}

TEST(ResponseHeaderTest, OverlongHeaderHasNoLength) {
  ResponseHeader header;
  header.Observe("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n");
  // The length line has already arrived whole, and one body byte follows the blank line. Without
  // the size limit the response would therefore pass as complete; past the limit the collected
  // header is given up and reads as empty.
  header.Observe(std::string(kMaxHeaderBytes, 'x'));
  header.Observe("\r\n\r\nz");
  EXPECT_FALSE(header.BodyMatchesContentLength());
  EXPECT_EQ(header.Header(), "");
  // A value too large for 64 bits yields no length at all, not a wrapped or clipped number.
  EXPECT_EQ(ContentLength("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
            std::nullopt);
  EXPECT_EQ(ContentLength("HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n"), 12u);
}

TEST(ResponseHeaderTest, RedirectToTheSameUrlOverHttpsGivesThatUrl) {
  struct Case {
    const char* url;
    const char* header;
    const char* https;
  };
  // The target must equal the requested URL in every character after the scheme, port and query
  // included; even a host in other case is refused. Of the redirect codes tried, 303 gives no
  // hint, and neither does a request that was https already.
  const Case cases[] = {
      {"http://h/f?a=1", "HTTP/1.1 301 Moved Permanently\r\nLocation: https://h/f?a=1\r\n\r\n",
       "https://h/f?a=1"},
      {"http://h/f", "HTTP/1.0 302 Found\r\nlocation:  https://h/f \r\n\r\n", "https://h/f"},
      {"http://h:8080/f", "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://h:8080/f\r\n\r\n",
       "https://h:8080/f"},
      {"http://h/f", "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://h/f\r\n\r\n",
       "https://h/f"},
      // Anything else gets no hint.
      {"http://h/f", "HTTP/1.1 303 See Other\r\nLocation: https://h/f\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 301 Moved\r\nLocation: https://h/g\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 301 Moved\r\nLocation: https://H/f\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 301 Moved\r\nLocation: http://h/f\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 301 Moved\r\nLocation: /f\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 301 Moved\r\n\r\n", ""},
      {"http://h/f", "HTTP/1.1 200 OK\r\nLocation: https://h/f\r\n\r\n", ""},
      {"https://h/f", "HTTP/1.1 301 Moved\r\nLocation: https://h/f\r\n\r\n", ""},
      {"http://h/f", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpsRedirectOf(c.url, c.header), c.https) << c.url << " " << c.header;
  }
}

TEST(ProxyTunnelTest, ConnectRequestAndReply) {
  EXPECT_EQ(BuildConnectRequest("mail.example", 443),
            "CONNECT mail.example:443 HTTP/1.0\r\nHost: mail.example:443\r\n\r\n");
  EXPECT_EQ(BuildConnectRequest("127.0.0.1", 8443),
            "CONNECT 127.0.0.1:8443 HTTP/1.0\r\nHost: 127.0.0.1:8443\r\n\r\n");
  // An IPv6 address has colons of its own, so brackets are needed to tell where it ends and the
  // port begins.
  EXPECT_EQ(BuildConnectRequest("::1", 8443),
            "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n\r\n");
  struct Case {
    const char* reply;
    bool opened;
    const char* status_line;
  };
  // The reason phrase may be missing, but the code must be a full 200 after a proper protocol
  // name. The status line is returned without its CR LF whether or not the tunnel opened, and a
  // reply cut before any line end comes back as it is.
  const Case cases[] = {
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n", true,
       "HTTP/1.0 200 Connection established"},
      {"HTTP/1.1 200\r\n\r\n", true, "HTTP/1.1 200"},
      {"HTTP/1.0 403 Access violation\r\n\r\n", false, "HTTP/1.0 403 Access violation"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false,
       "HTTP/1.0 407 Proxy Authentication Required"},
      {"XTTP/1.0 200 OK\r\n\r\n", false, "XTTP/1.0 200 OK"},
      {"HTTP/1.0 20", false, "HTTP/1.0 20"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyTunnelOpened(c.reply), c.opened) << c.reply;
    EXPECT_EQ(StatusLine(c.reply), c.status_line) << c.reply;
  }
}

}  // namespace
}  // namespace haldwick
