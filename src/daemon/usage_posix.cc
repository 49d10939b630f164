/*
 * Supplies the POSIX wording that PrintUsage sets between its common blocks.
 */
#include "daemon/usage.h"

namespace haldwick {

// The header's extern declaration gives this const object external linkage; without it the object
// would stay local to its file and PrintUsage would not link. The empty line that ends requests
// parts it from the crash-test line.
const SystemUsage kSystemUsage = {
    .synopsis =
        "Usage: haldwickd [--home DIR] [--receive-once]\n"
        "       haldwickd [--home DIR] --check [--repair]\n"
        "       haldwickd [--home DIR] --test-url URL|N\n"
        "       haldwickd --help | --version\n",
    .home =
        "Without --home: the program's own directory when it holds Haldwick.INI\n"
        "or MailBox2, else $XDG_DATA_HOME/haldwick (~/.local/share/haldwick).\n",
    .requests =
        "Signals: SIGINT, SIGTERM stop a fetch in progress, save and exit; SIGHUP\n"
        "reloads the settings and lists and restarts the POP3 server.\n"
        "\n",
    .crash_step =
        "kills the process with SIGKILL just before the Nth file operation of its\n"
        "stores and QUIT updates.\n",
};

}  // namespace haldwick
