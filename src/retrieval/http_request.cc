#include "retrieval/http_request.h"

#include <algorithm>
#include <cstring>

#include "app/application_title.h"

namespace haldwick {

std::string BuildRequest(std::string_view resource, std::string_view host_port,
                         std::string_view code) {
  std::string request;
  request.append("GET ").append(resource).append(" HTTP/1.0\r\n");
  request.append("Host: ").append(host_port).append("\r\n");
  request.append("Referer: ").append(kRefererURL).append("\r\n");
  request.append("User-Agent: ").append(kApplicationTitle).append("\r\n");
  request.append("Cookie: CODE=").append(code).append("\r\n");
  request.append("\r\n");
  return request;
}

void AppendReceivedBlock(std::string& response, std::string_view block) {
  const void* zero = std::memchr(block.data(), '\0', block.size());
  if (zero != nullptr) block = block.substr(0, static_cast<const char*>(zero) - block.data());
  const std::size_t needed = response.size() + block.size();
  if (needed > response.capacity()) {
    response.reserve(std::max(needed, response.capacity() + response.capacity() / 2));
  }
  response.append(block);
}

}  // namespace haldwick
