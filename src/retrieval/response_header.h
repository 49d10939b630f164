// What the fetch reads from the response header besides the status: the
// Content-Length, which tells a complete response from a cut one when a TLS
// connection ends without its close alert, and the Location of a redirect,
// which may name the https:// form of the URL.
//
// Not thread-safe; one object per fetch, on the worker's thread. The free
// functions are pure.
#ifndef HALDWICK_RETRIEVAL_RESPONSE_HEADER_H_
#define HALDWICK_RETRIEVAL_RESPONSE_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "retrieval/limits.h"

namespace haldwick {

// Watches the response's bytes as they arrive, exactly as received.
class ResponseHeader {
 public:
  void Observe(std::string_view block);

  // Status line and header fields, up to and including the CR LF CR LF that
  // ends them; empty while that has not arrived.
  std::string_view Header() const { return complete_ ? std::string_view(header_) : ""; }
  // Bytes received after the header.
  std::uint64_t BodyBytes() const { return body_bytes_; }

  // True when the header carries a Content-Length and exactly that many body
  // bytes have arrived.
  bool BodyMatchesContentLength() const;

 private:
  std::string header_;
  bool complete_ = false;
  bool overlong_ = false;
  std::uint64_t body_bytes_ = 0;
};

// The value of the Content-Length field of `header` (names compared without
// regard to case; blanks around the value allowed). None when there is no
// such field, its value is not all digits, or two fields disagree.
std::optional<std::uint64_t> ContentLength(std::string_view header);

// For a redirect (status 301, 302, 307 or 308) of the http:// URL `url`
// whose Location names the same URL with https://: that https:// URL.
// Otherwise empty.
std::string HttpsRedirectOf(std::string_view url, std::string_view header);

// A cursor as the feed may carry it: 1 to kMaxCursorBytes bytes of printable
// ASCII without blanks (0x21 to 0x7E). Anything else counts as no cursor.
inline constexpr std::size_t kMaxCursorBytes = 256;
bool IsCursorToken(std::string_view token);

// What a feed's header offers beyond the plain feed: "X-Haldwick-Feed: 2
// cursor gzip" (a version of 2 or more, then the features, in any order,
// unknown ones ignored), and with cursor the "X-Haldwick-Cursor" to send
// back. A cursor offered without a usable token counts as not offered.
struct FeedOffer {
  bool cursor = false;
  bool gzip = false;
  std::string token;  // with cursor only
};
FeedOffer FeedOfferOf(std::string_view header);

// Whether the header says "Content-Encoding: gzip" (or x-gzip).
bool IsGzipEncoded(std::string_view header);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_RESPONSE_HEADER_H_
