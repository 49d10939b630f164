/*
 * Buffers a response on its way to disk and reads it back through separate file handles.
 * ReceiveToSpool passes blocks to Append and calls Finish when the peer closes; ReadHead and
 * Reader must wait for that, since until then the tail may exist only in pending_.
 */
#include "retrieval/response_spool.h"

#include <memory>

#include "retrieval/http_request.h"

namespace haldwick {

ResponseSpool::~ResponseSpool() { Remove(); }

bool ResponseSpool::Create(const std::string& path) {
  Remove();
  if (!file_.CreatePrivate(path)) return false;
  // Set only once creation succeeded, so Remove deletes no file that this spool did not create.
  path_ = path;
  return true;
}

bool ResponseSpool::Append(std::string_view block) {
  if (!file_.is_open()) return false;
  pending_.append(block);
  size_ += block.size();
  if (pending_.size() < kSpoolWriteBytes) return true;
  const bool written = file_.Write(pending_);
  pending_.clear();
  return written;
}

bool ResponseSpool::Finish() {
  if (!file_.is_open()) return false;
  const bool written = file_.Write(pending_);
  std::string().swap(pending_);
  // Close is called before `written` is tested, so the file is closed even after a failed write.
  return file_.Close() && written;
}

bool ResponseSpool::ReadHead(std::size_t n, std::string* head) const {
  head->clear();
  if (n == 0 || size_ == 0) return true;
  InputFile in;
  if (!in.Open(path_)) return false;
  head->resize(n);
  std::size_t got = 0;
  while (got < n) {
    const long r = in.Read(head->data() + got, n - got);
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  head->resize(got);
  return true;
}

ResponseRead ResponseSpool::Reader() const {
  // Shared, so copies of the returned callable read on from one file position.
  auto in = std::make_shared<InputFile>();
  const bool opened = !path_.empty() && in->Open(path_);
  return [in, opened](char* buffer, std::size_t size) -> long {
    return opened ? in->Read(buffer, size) : -1;
  };
}

void ResponseSpool::Remove() noexcept {
  file_.Close();
  if (!path_.empty()) RemoveFile(path_);
  path_.clear();
  std::string().swap(pending_);
  size_ = 0;
}

ReceiveEnd ReceiveToSpool(const ResponseRead& receive, std::uint64_t max_bytes,
                          ResponseSpool& spool) {
  char buffer[kReceiveBlockBytes];
  for (;;) {
    const long n = receive(buffer, sizeof(buffer));
    if (n < 0) return ReceiveEnd::kFailed;
    if (n == 0) return spool.Finish() ? ReceiveEnd::kClosed : ReceiveEnd::kWriteFailed;
    const auto bytes = static_cast<std::uint64_t>(n);
    // Testing `bytes` first keeps the subtraction from wrapping. With max_bytes 100 and 90
    // spooled, 10 more bytes fit (90 > 90 is false) but 11 do not (90 > 89).
    if (bytes > max_bytes || spool.size() > max_bytes - bytes) return ReceiveEnd::kTooLarge;
    if (!spool.Append(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return ReceiveEnd::kWriteFailed;
    }
  }
}

}  // namespace haldwick
