// haldwickd's usage text, which names each system's own ways: signals and
// XDG folders on POSIX, the console, --stop and --reload and the program's
// own folder on Windows.
#ifndef HALDWICK_DAEMON_USAGE_H_
#define HALDWICK_DAEMON_USAGE_H_

#include <cstdio>

namespace haldwick {

void PrintUsage(std::FILE* to);

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_USAGE_H_
