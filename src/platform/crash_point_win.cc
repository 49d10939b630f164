/*
 * Ends the process through TerminateProcess, so no exit handler runs first.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/crash_point.h"

namespace haldwick {

void EndProcessAtOnce() {
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);  // not reached
}

}  // namespace haldwick
