// haldwickd's usage text, which names each system's own ways: signals and
// XDG folders on POSIX, the console, --stop and --reload and the program's
// own folder on Windows.
#ifndef HALDWICK_DAEMON_USAGE_H_
#define HALDWICK_DAEMON_USAGE_H_

#include <cstdio>

namespace haldwick {

void PrintUsage(std::FILE* to);

// What the usage text says in each system's own words (usage_posix.cc,
// usage_win.cc); the rest of the text is the same on both.
struct SystemUsage {
  const char* synopsis;    // the "Usage:" lines
  const char* home;        // where the application directory is without --home
  const char* requests;    // how to stop and reload a running instance
  const char* crash_step;  // how the crash-test switch ends the process
};
extern const SystemUsage kSystemUsage;

}  // namespace haldwick

#endif  // HALDWICK_DAEMON_USAGE_H_
