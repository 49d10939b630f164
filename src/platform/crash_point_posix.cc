#include <signal.h>
#include <unistd.h>

#include "platform/crash_point.h"

namespace haldwick {

void EndProcessAtOnce() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached: SIGKILL cannot be caught
}

}  // namespace haldwick
