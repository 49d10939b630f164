// The fetched response on disk. The fetch worker writes each received block
// into the spool file of the application directory as it arrives; the
// status check and the store read it back from there, so the process never
// holds the whole response however large the feed is.
//
// One thread at a time (the fetch worker's, then the main thread inside the
// store call while the worker waits).
#ifndef HALDWICK_RETRIEVAL_RESPONSE_SPOOL_H_
#define HALDWICK_RETRIEVAL_RESPONSE_SPOOL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "retrieval/feed_reader.h"
#include "retrieval/limits.h"

namespace haldwick {

// In the application directory; only one fetch runs at a time there.
inline constexpr char kResponseSpoolName[] = "RESPONSE.SPOOL";

class ResponseSpool {
 public:
  ResponseSpool() = default;
  ~ResponseSpool();  // removes the file
  ResponseSpool(const ResponseSpool&) = delete;
  ResponseSpool& operator=(const ResponseSpool&) = delete;

  // Creates the spool at `path` afresh (mode 0600), replacing one that a
  // crash left. False when it cannot be created.
  bool Create(const std::string& path);
  // Appends `block` byte for byte. False when it cannot be written.
  bool Append(std::string_view block);
  // Ends writing: every byte appended is in the file. False on failure.
  bool Finish();

  // Bytes appended so far.
  std::uint64_t size() const { return size_; }
  // After Finish: the first `n` bytes (all of them when there are fewer).
  // False when the file cannot be read.
  bool ReadHead(std::size_t n, std::string* head) const;
  // After Finish: a read of the whole spool from its start, for a
  // FeedReader. A spool that does not open fails at the first read.
  ResponseRead Reader() const;

  // Closes and removes the file; the spool is empty again.
  void Remove() noexcept;

 private:
  std::string path_;
  OutputFile file_;
  std::string pending_;  // appended, not yet written
  std::uint64_t size_ = 0;
};

// How a receive into the spool ended.
enum class ReceiveEnd {
  kClosed,       // the peer closed the connection: the response is whole
  kFailed,       // a receive failed (a stop, a stall, the overall limit)
  kTooLarge,     // the response grew past the limit
  kWriteFailed,  // the spool could not be written
};

// Receives blocks of at most kReceiveBlockBytes through `receive` (the
// count, 0 when the peer closed, negative on failure) and appends each to
// `spool` until the peer closes. Stops at once, without reading on, when a
// receive fails, when the response would hold more than `max_bytes`, or
// when the spool cannot be written. The spool must be created.
ReceiveEnd ReceiveToSpool(const ResponseRead& receive, std::uint64_t max_bytes,
                          ResponseSpool& spool);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_RESPONSE_SPOOL_H_
