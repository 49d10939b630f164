// The life of haldwick.exe: the command line, the single instance, the main
// window and its message loop, the close. GUI thread.
#ifndef HALDWICK_APP_WIN_RUN_HALDWICK_WIN_H_
#define HALDWICK_APP_WIN_RUN_HALDWICK_WIN_H_

#include <functional>
#include <string>

namespace haldwick {

class Form1Window;

// Runs the program with its command line (UTF-8, argv[0] the program).
// Returns the exit code: 0 also when another instance runs and was asked to
// come forward.
int RunHaldwick(int argc, const char* const* argv);

// The part after the command line: the instance lock of `app_dir`, the
// window, the message loop until it closes, the close. `started`, when
// set, runs once the window is made, before the loop (a test driver hooks
// in here). Needs a WinMainThread. Returns the exit code.
int RunHaldwickIn(const std::string& app_dir,
                  const std::function<void(Form1Window&)>& started = {});

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_RUN_HALDWICK_WIN_H_
