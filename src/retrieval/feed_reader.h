// FeedReader: the readers of the mail feed (StripHeader, NextMailRecord)
// over a response that is read piece by piece, from the spool file of a
// fetch or from memory. It holds the record in hand and one piece, never
// the whole feed, so a store's memory is bounded by its largest message.
//
// Every byte is taken as it is, zero bytes included; the rules and their
// tokens are those of feed_format.h, and a feed read here gives the same
// records and faults as its view readers (the tests' oracle) given the whole
// response.
//
// One thread at a time.
#ifndef HALDWICK_RETRIEVAL_FEED_READER_H_
#define HALDWICK_RETRIEVAL_FEED_READER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "retrieval/http_request.h"
#include "retrieval/limits.h"

namespace haldwick {

// Reads up to `size` bytes of the response into `buffer`: the count, 0 at
// its end, negative when reading failed.
using ResponseRead = std::function<long(char* buffer, std::size_t size)>;

// A ResponseRead over `bytes`, which must outlive it.
ResponseRead ReadFromMemory(std::string_view bytes);

class FeedReader {
 public:
  explicit FeedReader(ResponseRead read, std::size_t piece_bytes = kFeedReadBytes);
  FeedReader(const FeedReader&) = delete;
  FeedReader& operator=(const FeedReader&) = delete;

  // Skips the status line and the header: everything up to and including
  // the first CR LF CR LF. Without one the feed is empty (no fault). Call
  // once, first.
  void StripHeader();

  // The next record without its separator line, as NextMailRecord of
  // feed_format.h: empty when the feed is used up; throws MError "Invalid
  // Mail Format." or "Invalid Data-Format.", and also "Spool File Read
  // Error." when a read fails. After a throw, reading must end. The view
  // holds until the next call.
  std::string_view NextMailRecord();

 private:
  // Appends one more piece; false at the end of the response.
  bool ReadMore();

  ResponseRead read_;
  const std::size_t piece_bytes_;
  std::unique_ptr<char[]> piece_;
  ResponseText window_;    // the unread part of the feed
  std::size_t taken_ = 0;  // bytes of the window the last record used
  bool ended_ = false;     // the response is read to its end
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_FEED_READER_H_
