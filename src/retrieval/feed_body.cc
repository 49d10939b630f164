/*
 * Turns the raw response into the bytes the store reads: the header is passed on while a copy is
 * collected, and after its empty line the rest is either copied or inflated. The call operator
 * drives this, draining in_ directly, through FromHeader or through GzipInflater, and calls raw_
 * only once that block is used up. That order matters because zlib reads in place from in_: a
 * refill while pending() is above 0 would overwrite bytes it still needs.
 */
#include "retrieval/feed_body.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "retrieval/response_header.h"

namespace haldwick {

// zlib's internal state points back to its z_stream, so the stream lives on the heap at one fixed
// address.
struct GzipInflater::State {
  z_stream z{};
  bool open = false;
};

GzipInflater::GzipInflater() : state_(std::make_unique<State>()) {
  // 16 + the largest window: a gzip wrapper only, never raw or zlib data.
  if (inflateInit2(&state_->z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  state_->open = true;
}

GzipInflater::~GzipInflater() {
  if (state_->open) inflateEnd(&state_->z);
}

void GzipInflater::Give(std::string_view in) {
  // zlib never writes through next_in.
  state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  state_->z.avail_in = static_cast<uInt>(in.size());
}

std::size_t GzipInflater::pending() const { return state_->z.avail_in; }

long GzipInflater::Inflate(char* out, std::size_t size) {
  if (ended_) return 0;
  z_stream& z = state_->z;
  z.next_out = reinterpret_cast<Bytef*>(out);
  // avail_out can be narrower than size_t, so a larger buffer is filled only in part and the
  // caller asks again.
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
  const uInt before = z.avail_out;
  const int status = inflate(&z, Z_NO_FLUSH);
  const long made = static_cast<long>(before - z.avail_out);
  switch (status) {
    case Z_STREAM_END:
      ended_ = true;
      return made;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress without more input: not a fault
      return made;
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    default:
      reason_ = z.msg != nullptr ? z.msg : "not a gzip stream";
      return -1;
  }
}

FeedBodyReceive::FeedBodyReceive(ResponseRead raw, bool accept_gzip)
    : raw_(std::move(raw)), accept_gzip_(accept_gzip) {}

long FeedBodyReceive::Fail(std::string reason) {
  reason_ = std::move(reason);
  return -1;
}

long FeedBodyReceive::FromHeader(char* buffer, std::size_t size) {
  std::size_t take = std::min(size, in_end_ - in_at_);
  const std::size_t before = header_.size();
  header_.append(in_ + in_at_, take);
  // The empty line may straddle two blocks: search from three bytes back.
  const std::size_t end = header_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
  if (end != std::string::npos) {
    // Only bytes up to the empty line are handed out. With 100 bytes held, ending in CR LF CR, and
    // LF next, the search starts at 97 and finds 97, so take is 97 + 4 - 100 = 1; the rest of the
    // block is left for the body path.
    take = end + 4 - before;
    header_.resize(end + 4);
    in_body_ = true;
    gzip_ = accept_gzip_ && IsGzipEncoded(header_);
    if (gzip_) inflater_ = std::make_unique<GzipInflater>();
  } else if (header_.size() > kMaxHeaderBytes) {
    // No end in reach: the rest goes on as it came.
    in_body_ = true;
    std::string().swap(header_);
  }
  std::memcpy(buffer, in_ + in_at_, take);
  in_at_ += take;
  return static_cast<long>(take);
}

long FeedBodyReceive::operator()(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  for (;;) {
    if (gzip_) {
      if (in_at_ < in_end_ && inflater_->ended()) {
        return Fail("bytes follow the end of the gzip stream");
      }
      if (inflater_->pending() == 0 && in_at_ < in_end_) {
        inflater_->Give(std::string_view(in_ + in_at_, in_end_ - in_at_));
      }
      // Also without new input: output of the last block may be held back.
      const long made = inflater_->Inflate(buffer, size);
      // Follows what zlib has consumed: with in_end_ at 1000 and 200 bytes pending, in_at_ becomes
      // 800.
      in_at_ = in_end_ - inflater_->pending();
      if (made < 0) return Fail("the gzip stream is damaged: " + inflater_->reason());
      if (made > 0) return made;
    } else if (in_at_ < in_end_) {
      if (!in_body_) return FromHeader(buffer, size);
      const std::size_t n = std::min(size, in_end_ - in_at_);
      std::memcpy(buffer, in_ + in_at_, n);
      in_at_ += n;
      return static_cast<long>(n);
    }
    if (in_at_ < in_end_) continue;
    const long n = raw_(in_, sizeof(in_));
    // reason_ stays empty here, which tells a failed receive from a faulty gzip body.
    if (n < 0) return n;
    if (n == 0) {
      // A connection closed early looks like a normal end to raw_; only the inflater knows that
      // the stream was cut.
      if (gzip_ && !inflater_->ended()) return Fail("the gzip stream ends before its end");
      return 0;
    }
    wire_bytes_ += static_cast<std::uint64_t>(n);
    in_at_ = 0;
    in_end_ = static_cast<std::size_t>(n);
  }
}

}  // namespace haldwick
