// The bytes of the fetch: the HTTP/1.0 request sent to the mail CGI, and the
// response text built from what arrives.
//
// Pure functions, safe on any thread.
#ifndef HALDWICK_RETRIEVAL_HTTP_REQUEST_H_
#define HALDWICK_RETRIEVAL_HTTP_REQUEST_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace haldwick {

// The product's home page, sent as the Referer. The host is a reserved
// example name: the request tells the CGI where it comes from without
// pointing at anyone's server.
inline constexpr char kRefererURL[] = "http://haldwick.example/software/haldwick/";

// Each receive asks for at most this many bytes.
inline constexpr std::size_t kReceiveBlockBytes = 2048;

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

// Appends one received block to the response text, up to the block's first
// zero byte (the response holds none). The text grows by half of what it
// holds when full, rather than doubling: a large feed then needs at most
// about 2.5 times its size while it grows, and building it stays linear.
void AppendReceivedBlock(std::string& response, std::string_view block);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_HTTP_REQUEST_H_
