// The bytes of the fetch: the HTTP/1.0 request sent to the mail CGI, and the
// buffer in which the response is read back.
//
// Pure functions, safe on any thread.
#ifndef HALDWICK_RETRIEVAL_HTTP_REQUEST_H_
#define HALDWICK_RETRIEVAL_HTTP_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "retrieval/limits.h"

namespace haldwick {

// The request, each line ended by CR LF, then an empty line:
//   GET <resource> HTTP/1.0
//   Host: <host_port>
//   Referer: http://haldwick.example/software/haldwick/
//   User-Agent: <application title>
//   Cookie: CODE=<code>
// The code is sent unencoded; an empty one leaves the bare "CODE=". No other
// header is sent.
std::string BuildRequest(std::string_view resource, std::string_view host_port,
                         std::string_view code);

// The same request asking for the feed's extensions, as the URL's last
// response offered them: "X-Haldwick-Since: <since>" when `since` is not
// empty, then "Accept-Encoding: gzip" when `gzip`, before the empty line.
// With neither it is the request above, byte for byte.
// `proxy_authorization`, a whole header line (proxy_tunnel.h), goes after
// the cookie when the request goes to a proxy.
std::string BuildRequest(std::string_view resource, std::string_view host_port,
                         std::string_view code, std::string_view since, bool gzip,
                         std::string_view proxy_authorization = "");

// A growing run of bytes, taken off at its front: the window of the feed
// reader. Memory stays about the size of what it holds: the room grows by
// half of what it holds when full (linear building; at most about 2.5 times
// the bytes while it moves), bytes taken off the front make room before it
// grows, and large blocks are grown in place by the system allocator where
// it can (glibc remaps them rather than copying).
class ResponseText {
 public:
  ResponseText() = default;
  ~ResponseText();
  ResponseText(const ResponseText&) = delete;
  ResponseText& operator=(const ResponseText&) = delete;

  // Appends `block` byte for byte, zero bytes included. Throws
  // std::bad_alloc when memory runs out (the text stays as it was).
  void Append(std::string_view block);
  // Takes the first `n` bytes (at most size()) off the front.
  void Consume(std::size_t n) noexcept;

  std::string_view view() const { return std::string_view(data_ + start_, size_ - start_); }
  bool empty() const { return size_ == start_; }
  std::size_t size() const { return size_ - start_; }
  std::size_t capacity() const { return capacity_; }
  // Empties it and gives the memory back.
  void Clear() noexcept;

 private:
  char* data_ = nullptr;
  std::size_t start_ = 0;  // bytes before it have been taken off
  std::size_t size_ = 0;   // end of the bytes held, from data_
  std::size_t capacity_ = 0;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_HTTP_REQUEST_H_
