#include "platform/generic_hash.h"

#include <sodium.h>

namespace haldwick {

static_assert(kGenericHashMinBytes == crypto_generichash_BYTES_MIN);
static_assert(kGenericHashMaxBytes == crypto_generichash_BYTES_MAX);

void GenericHash(unsigned char* out, std::size_t out_size, std::string_view data) {
  // sodium_init picks the fastest implementation for this processor; the
  // portable one, there before it, gives the same digest.
  [[maybe_unused]] static const int picked = sodium_init();
  crypto_generichash(out, out_size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
}

}  // namespace haldwick
