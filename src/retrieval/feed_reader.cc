/*
 * Cuts a feed into records through a sliding window of unread bytes. StripHeader and
 * NextMailRecord search the window and call ReadMore for another piece while the token they need
 * is missing. Used bytes leave at the front, so a record handed out stays in the window until the
 * next call drops it.
 */
#include "retrieval/feed_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/error.h"
#include "retrieval/feed_format.h"

namespace haldwick {

ResponseRead ReadFromMemory(std::string_view bytes) {
  // Shared, because copies of a std::function copy the lambda: all copies then advance one read
  // position.
  auto rest = std::make_shared<std::string_view>(bytes);
  return [rest](char* buffer, std::size_t size) -> long {
    const std::size_t n = std::min(size, rest->size());
    if (n > 0) std::memcpy(buffer, rest->data(), n);
    rest->remove_prefix(n);
    return static_cast<long>(n);
  };
}

// A piece size of 0 becomes 1, as a read of 0 bytes would pass for the end of the response.
FeedReader::FeedReader(ResponseRead read, std::size_t piece_bytes)
    : read_(std::move(read)),
      piece_bytes_(std::max<std::size_t>(piece_bytes, 1)),
      piece_(new char[piece_bytes_]) {}

bool FeedReader::ReadMore() {
  if (ended_) return false;
  const long n = read_(piece_.get(), piece_bytes_);
  if (n < 0) throw MError("Spool File Read Error.");
  if (n == 0) {
    ended_ = true;
    return false;
  }
  window_.Append(std::string_view(piece_.get(), static_cast<std::size_t>(n)));
  return true;
}

void FeedReader::StripHeader() {
  for (;;) {
    const std::string_view window = window_.view();
    const std::size_t end = window.find(kEndOfHeader);
    if (end != std::string_view::npos) {
      window_.Consume(end + kEndOfHeader.size());
      return;
    }
    // Only the last bytes can begin a CR LF CR LF that the next piece ends.
    if (window.size() >= kEndOfHeader.size()) {
      // With the 4-byte token, 3 bytes stay: a window of 10 drops 7.
      window_.Consume(window.size() - (kEndOfHeader.size() - 1));
    }
    if (!ReadMore()) {
      // Leftover bytes would otherwise reach NextMailRecord and fail its separator check.
      window_.Clear();
      return;
    }
  }
}

std::string_view FeedReader::NextMailRecord() {
  window_.Consume(taken_);
  taken_ = 0;
  // A separator can be split across pieces; a shorter remainder at the end fails the check below.
  while (window_.size() < kMailSeparatorLine.size() && ReadMore()) {
  }
  if (window_.empty()) return {};
  if (!window_.view().starts_with(kMailSeparatorLine)) throw MError("Invalid Mail Format.");
  std::size_t from = kMailSeparatorLine.size();
  for (;;) {
    const std::string_view window = window_.view();
    const std::size_t end = window.find(kEndOfRecord, from);
    if (end != std::string_view::npos) {
      // The record handed out includes its end token.
      taken_ = end + kEndOfRecord.size();
      return window.substr(kMailSeparatorLine.size(), taken_ - kMailSeparatorLine.size());
    }
    // The next search starts where the end of the record could begin.
    from = std::max(kMailSeparatorLine.size(), window.size() - (kEndOfRecord.size() - 1));
    if (!ReadMore()) throw MError("Invalid Data-Format.");
  }
}

}  // namespace haldwick
