// The body of a fetched response as the store reads it: a gzip body (sent
// only when the request asked for it) is inflated as its bytes arrive, so
// the spool holds the header and the plain feed, and the memory in use is
// zlib's window and one receive block, whatever the size of the feed.
//
// One thread at a time (the fetch worker's).
#ifndef HALDWICK_RETRIEVAL_FEED_BODY_H_
#define HALDWICK_RETRIEVAL_FEED_BODY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "retrieval/feed_reader.h"
#include "retrieval/http_request.h"

namespace haldwick {

// Inflates one gzip stream (RFC 1952), piece by piece.
class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Takes `in` as the next compressed bytes; they must stay until Inflate
  // has used them all (pending() is 0).
  void Give(std::string_view in);
  std::size_t pending() const;
  // Inflates into `out` (at most `size` bytes): the count, possibly 0 when
  // the given bytes held no output yet; negative when the stream is
  // damaged (reason() says how).
  long Inflate(char* out, std::size_t size);
  // The gzip stream has ended, its check sum verified.
  bool ended() const { return ended_; }
  const std::string& reason() const { return reason_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ended_ = false;
  std::string reason_;
};

// A receive that hands on the response as `raw` gives it, but with the
// body inflated when `accept_gzip` is set and the header says
// "Content-Encoding: gzip". Without gzip the bytes are passed on unchanged.
// A damaged or cut gzip body, or bytes after its end, fail the receive
// (negative); reason() then says what was wrong.
class FeedBodyReceive {
 public:
  FeedBodyReceive(ResponseRead raw, bool accept_gzip);

  long operator()(char* buffer, std::size_t size);

  // Whether the body was gzip (known once the header has passed).
  bool gzip() const { return gzip_; }
  // The status line and header up to its empty line, once they have passed.
  std::string_view header() const { return in_body_ ? std::string_view(header_) : ""; }
  // Bytes received from the network.
  std::uint64_t wire_bytes() const { return wire_bytes_; }
  // Empty unless the gzip body was at fault.
  const std::string& reason() const { return reason_; }

 private:
  long Fail(std::string reason);
  long FromHeader(char* buffer, std::size_t size);

  ResponseRead raw_;
  bool accept_gzip_;
  char in_[kReceiveBlockBytes];
  std::size_t in_at_ = 0;
  std::size_t in_end_ = 0;
  bool in_body_ = false;
  bool gzip_ = false;
  std::string header_;  // the header so far, up to its empty line
  std::unique_ptr<GzipInflater> inflater_;
  std::uint64_t wire_bytes_ = 0;
  std::string reason_;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_FEED_BODY_H_
