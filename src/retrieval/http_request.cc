/*
 * Builds the text of a GET request and holds the bytes of a response in one growing heap block.
 * The bytes still held lie between start_ and size_: Append writes at size_, Consume moves start_
 * forward, and view shows what lies between. A view points into the block, so an Append or Clear
 * can leave it dangling.
 */
#include "retrieval/http_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "product/application_title.h"

namespace haldwick {

std::string BuildRequest(std::string_view resource, std::string_view host_port,
                         std::string_view code) {
  return BuildRequest(resource, host_port, code, "", false);
}

std::string BuildRequest(std::string_view resource, std::string_view host_port,
                         std::string_view code, std::string_view since, bool gzip,
                         std::string_view proxy_authorization) {
  std::string request;
  request.append("GET ").append(resource).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(host_port).append("\r\n");
  request.append("Referer: ").append(kRefererURL).append("\r\n");
  request.append("User-Agent: ").append(kApplicationTitle).append("\r\n");
  request.append("Cookie: CODE=").append(code).append("\r\n");
  request.append(proxy_authorization);
  if (!since.empty()) request.append("X-Haldwick-Since: ").append(since).append("\r\n");
  if (gzip) request.append("Accept-Encoding: gzip\r\n");
  request.append("\r\n");
  return request;
}

namespace {

constexpr std::size_t kFirstResponseRoom = 4 * kReceiveBlockBytes;

}  // namespace

ResponseText::~ResponseText() { Clear(); }

void ResponseText::Append(std::string_view block) {
  if (block.empty()) return;
  // With capacity_ 100, start_ 60 and size_ 90, a block of 20 moves the 30 held bytes to the front
  // and ends at 50, so nothing is allocated.
  if (start_ > 0 && block.size() > capacity_ - size_) {
    std::memmove(data_, data_ + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
  }
  if (block.size() > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
  const std::size_t needed = size_ + block.size();
  if (needed > capacity_) {
    // The first room is 256 KiB, the next 384 KiB; a block that needs more gets exactly what it
    // needs.
    std::size_t room = std::max(kFirstResponseRoom, capacity_ + capacity_ / 2);
    if (room < needed) room = needed;
    char* grown = static_cast<char*>(std::realloc(data_, room));
    // A failed realloc leaves the old block valid, so data_ and capacity_ change only after this
    // test.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = grown;
    capacity_ = room;
  }
  std::memcpy(data_ + size_, block.data(), block.size());
  size_ = needed;
}

void ResponseText::Consume(std::size_t n) noexcept {
  start_ += std::min(n, size_ - start_);
  // Once all is taken, the next Append starts at the front with nothing to move.
  if (start_ == size_) start_ = size_ = 0;
}

void ResponseText::Clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  start_ = 0;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace haldwick
