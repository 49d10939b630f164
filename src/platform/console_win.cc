#include "platform/console.h"

#include <windows.h>

namespace haldwick {

// Without a console (output to a pipe or a file) there is nothing to set,
// and the bytes go out unchanged either way.
void UseUtf8Console() { ::SetConsoleOutputCP(CP_UTF8); }

}  // namespace haldwick
