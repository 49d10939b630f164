// The entry point of haldwick, as a function so that tests can reach it.
//
//   haldwick [--home DIR]     DIR is the application directory
//   haldwick --help | --version
//
// The application directory follows the same rule as haldwickd's. One
// instance runs per directory: a second start asks the running one to come
// forward and ends at once with 0.
#ifndef HALDWICK_APP_QT_RUN_HALDWICK_H_
#define HALDWICK_APP_QT_RUN_HALDWICK_H_

namespace haldwick {

class Form1Window;
class InstanceLock;

// From now on a second start on the lock's directory restores `window`
// and brings it to the front. Throws MError("Instance Lock Error.") when
// the lock cannot listen.
void BringForwardOnSecondStart(InstanceLock& lock, Form1Window& window);

// Returns the exit code: 0 (also for a second start), 1 when the
// application directory or its lock cannot be had, 2 for a wrong command
// line. Main thread of the process; makes the application object itself.
int RunHaldwick(int argc, char** argv);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_RUN_HALDWICK_H_
