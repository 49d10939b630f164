#include "platform/console.h"

namespace haldwick {

void UseUtf8Console() {}

}  // namespace haldwick
