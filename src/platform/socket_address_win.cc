#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>

#include "platform/socket_address.h"
#include "platform/winsock_win.h"

namespace haldwick {
namespace {

// One part of an address in C's number forms: decimal, 0x hexadecimal or
// 0 octal, as inet_addr reads it. False past `limit` or at a bad digit.
bool ParsePart(const char*& p, std::uint64_t limit, std::uint64_t* value) {
  unsigned base = 10;
  if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  } else if (*p == '0') {
    base = 8;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  std::uint64_t v = 0;
  for (; *p != '\0' && *p != '.'; ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    v = v * base + digit;
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseBindAddress(const std::string& text, std::uint32_t* address) noexcept {
  if (text.empty()) {
    *address = INADDR_ANY;
    return true;
  }
  // Winsock's inet_addr cannot tell "255.255.255.255" from its failure
  // value, so the forms it reads (a.b.c.d, a.b.c, a.b, a) are read here.
  std::uint64_t parts[4];
  int count = 0;
  const char* p = text.c_str();
  for (;;) {
    if (count == 4) return false;
    const std::uint64_t limit = 0xffffffffULL;
    if (!ParsePart(p, limit, &parts[count])) return false;
    ++count;
    if (*p == '\0') break;
    ++p;  // the dot
  }
  std::uint64_t value = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xff) return false;
    value |= parts[i] << (24 - 8 * i);
  }
  const std::uint64_t last_limit = 0xffffffffULL >> (8 * (count - 1));
  if (parts[count - 1] > last_limit) return false;
  *address = static_cast<std::uint32_t>(value | parts[count - 1]);
  return true;
}

}  // namespace haldwick
