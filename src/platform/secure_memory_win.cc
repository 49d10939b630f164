#include "platform/secure_memory.h"

#include <windows.h>

namespace haldwick {

void WipeBytes(void* data, std::size_t size) noexcept { ::SecureZeroMemory(data, size); }

bool EqualInConstantTime(const void* a, const void* b, std::size_t size) noexcept {
  // Every byte is looked at; volatile keeps the compiler from stopping at
  // the first difference.
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char differ = 0;
  for (std::size_t i = 0; i < size; ++i) differ |= static_cast<unsigned char>(x[i] ^ y[i]);
  return differ == 0;
}

}  // namespace haldwick
