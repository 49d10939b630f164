/*
 * Tests the reading of a feed response whose body may be gzip, and the parsing of the header
 * fields in which a server offers such features. The body tests build a whole response as a
 * string, hand it out in pieces as a fake connection, drain the FeedBodyReceive on top of it and
 * compare the bytes, the end value and the reason. Packed bodies are made with zlib here, so the
 * expected text is the text that was packed. The offer test uses no connection and parses header
 * strings directly.
 */
#include "retrieval/feed_body.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "retrieval/response_header.h"

namespace haldwick {
namespace {

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the whole stream, so the single Z_FINISH call below can reach
  // Z_STREAM_END. The resize afterwards drops the unused zero bytes, which would otherwise count
  // as bytes after the stream's end.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Hands `bytes` on in pieces of `piece` bytes, then the end (or a failure).
ResponseRead Pieces(const std::string& bytes, std::size_t piece, long end = 0) {
  // The position sits behind a shared pointer so that copies of the returned function go on from
  // one place in the stream.
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, piece, end, at](char* buffer, std::size_t size) -> long {
    if (*at == bytes.size()) return end;
    // With 2 bytes left, a piece of 3 and a buffer of 2048, n is 2. While bytes remain and both
    // sizes are positive it is at least 1, so it can't be taken for the end.
    const std::size_t n = std::min({piece, size, bytes.size() - *at});
    std::memcpy(buffer, bytes.data() + *at, n);
    *at += n;
    return static_cast<long>(n);
  };
}

struct Read {
  std::string out;
  long end = 0;
  std::string reason;
  bool gzip = false;
};

Read ReadAll(FeedBodyReceive& body, std::size_t size) {
  Read r;
  std::vector<char> buffer(size);
  for (int guard = 0; guard < 10'000'000; ++guard) {
    const long n = body(buffer.data(), buffer.size());
    if (n <= 0) {
      r.end = n;
      break;
    }
    r.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  r.reason = body.reason();
  r.gzip = body.gzip();
  return r;
}

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
const std::string kGzHead = kHead + "Content-Encoding: gzip\r\n\r\n";

std::string Feed() {
  std::string feed;
  for (int i = 0; i < 300; ++i) {
    feed += "haldwickhaldwickhaldwickhaldwick\r\nid" + std::to_string(i) +
            "\r\nSubject: " + std::to_string(i * 7919) + "\r\n\r\nbody\r\n.\r\n";
  }
  return feed;
}

TEST(FeedBodyReceiveTest, PassesThePlainResponseAndInflatesAGzipBody) {
  const std::string feed = Feed();
  const std::string packed = Gzip(feed);
  struct Case {
    const char* name;
    std::string response;
    bool accept;
    std::string expected;
    bool gzip;
  };
  // Header bytes come out as they went in, Content-Encoding included, even when the body is
  // inflated. Without a blank line no body begins, so packed bytes pass through untouched.
  const Case cases[] = {
      {"plain", kHead + "\r\n" + feed, true, kHead + "\r\n" + feed, false},
      {"gzip asked for", kGzHead + packed, true, kGzHead + feed, true},
      {"gzip not asked for is left as it came", kGzHead + packed, false, kGzHead + packed, false},
      {"x-gzip in other case", kHead + "content-encoding:  X-GZIP\r\n\r\n" + packed, true,
       kHead + "content-encoding:  X-GZIP\r\n\r\n" + feed, true},
      {"no end of header", kHead + "Content-Encoding: gzip\r\n" + packed, true,
       kHead + "Content-Encoding: gzip\r\n" + packed, false},
      {"empty gzip body", kGzHead + Gzip(""), true, kGzHead, true},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{2048}}) {
      for (std::size_t size : {std::size_t{1}, std::size_t{2048}}) {
        if (piece == 1 && size == 1 && c.response.size() > 100'000) continue;
        FeedBodyReceive body(Pieces(c.response, piece), c.accept);
        const Read r = ReadAll(body, size);
        EXPECT_EQ(r.end, 0) << c.name << " " << piece << "/" << size << ": " << r.reason;
        EXPECT_EQ(r.out, c.expected) << c.name << " " << piece << "/" << size;
        EXPECT_EQ(r.gzip, c.gzip) << c.name;
        // Counts bytes taken from the connection, so for a gzip body it is the packed size and not
        // the length of r.out.
        EXPECT_EQ(body.wire_bytes(), c.response.size()) << c.name;
      }
    }
  }
}

TEST(FeedBodyReceiveTest, ADamagedGzipBodyFailsWithAReason) {
  const std::string packed = Gzip(Feed());
  std::string flipped = packed;
  // Starts past the 10-byte gzip header, so the stream is still recognised and the fault lies in
  // the deflate data.
  for (std::size_t i = 20; i < 60; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  std::string bad_check = packed;
  // The trailer is 8 bytes, a 4-byte CRC and then the 4-byte length, so the sixth byte from the
  // end is in the CRC: all data inflates and just the check fails.
  bad_check[bad_check.size() - 6] = static_cast<char>(bad_check[bad_check.size() - 6] ^ 1);
  struct Case {
    const char* name;
    std::string body;
    long end;  // what the connection ends with
    const char* reason;
  };
  const Case cases[] = {
      {"damaged", flipped, 0, "damaged"},
      {"wrong check sum", bad_check, 0, "damaged"},
      {"not gzip", Feed(), 0, "damaged"},
      {"cut short", packed.substr(0, packed.size() / 2), 0, "ends before its end"},
      {"cut in the trailer", packed.substr(0, packed.size() - 3), 0, "ends before its end"},
      {"bytes after the end", packed + "x", 0, "follow the end"},
      {"a second stream", packed + packed, 0, "follow the end"},
      {"the connection fails", packed.substr(0, 100), -1, ""},
  };
  for (const Case& c : cases) {
    FeedBodyReceive body(Pieces(kGzHead + c.body, 512, c.end), true);
    const Read r = ReadAll(body, 2048);
    EXPECT_LT(r.end, 0) << c.name;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
    // Finding an empty string always succeeds, so a failed connection, which must leave no reason,
    // needs this exact check.
    if (*c.reason == '\0') {
      EXPECT_EQ(r.reason, "") << c.name;
    }
  }
}

TEST(FeedOfferTest, ReadsTheOfferAndChecksTheCursor) {
  struct Case {
    const char* name;
    std::string fields;
    bool cursor;
    bool gzip;
    std::string token;
  };
  const std::string long_token(kMaxCursorBytes, 'k');
  // The version must be at least 2, and unknown words are skipped. A cursor counts only with both
  // the offered word and a token of up to kMaxCursorBytes bytes, without blanks, control or
  // eight-bit bytes.
  const Case cases[] = {
      {"nothing", "", false, false, ""},
      {"both", "X-Haldwick-Feed: 2 cursor gzip\r\nX-Haldwick-Cursor: 1.ab.99\r\n", true, true,
       "1.ab.99"},
      {"gzip only", "x-haldwick-feed: 2 gzip\r\n", false, true, ""},
      {"later version, unknown feature", "X-Haldwick-Feed: 3 zstd cursor\r\nX-Haldwick-Cursor: t\r\n",
       true, false, "t"},
      {"version 1", "X-Haldwick-Feed: 1 cursor gzip\r\nX-Haldwick-Cursor: t\r\n", false, false, ""},
      {"no version", "X-Haldwick-Feed: cursor gzip\r\nX-Haldwick-Cursor: t\r\n", false, false, ""},
      {"cursor offered without a token", "X-Haldwick-Feed: 2 cursor\r\n", false, false, ""},
      {"token without the offer", "X-Haldwick-Cursor: t\r\n", false, false, ""},
      {"longest token", "X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: " + long_token + "\r\n",
       true, false, long_token},
      {"token too long",
       "X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: " + long_token + "k\r\n", false, false, ""},
      {"blank in the token", "X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: a b\r\n", false,
       false, ""},
      {"eight-bit token", "X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: a\xe9\r\n", false, false,
       ""},
      {"control byte", "X-Haldwick-Feed: 2 cursor\r\nX-Haldwick-Cursor: a\x01\r\n", false, false,
       ""},
  };
  for (const Case& c : cases) {
    const FeedOffer offer = FeedOfferOf("HTTP/1.0 200 OK\r\n" + c.fields + "\r\n");
    EXPECT_EQ(offer.cursor, c.cursor) << c.name;
    EXPECT_EQ(offer.gzip, c.gzip) << c.name;
    if (c.cursor) {
      EXPECT_EQ(offer.token, c.token) << c.name;
    }
  }
}

}  // namespace
}  // namespace haldwick
