#include <cstring>
#include <string>

#include "platform/failure_reason_os.h"

namespace haldwick::failure_os {

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace haldwick::failure_os
