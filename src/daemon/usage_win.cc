/*
 * Supplies the Windows wording for the same four places in the help text, with --stop and --reload
 * beside the console events where POSIX has signals.
 */
#include "daemon/usage.h"

namespace haldwick {

// Designated initialisers have to keep the order in which SystemUsage declares its members. Each
// string brings its own line breaks, and crash_step begins in mid-sentence because PrintUsage has
// already printed the start.
const SystemUsage kSystemUsage = {
    .synopsis =
        "Usage: haldwickd.exe [--home DIR] [--receive-once]\n"
        "       haldwickd.exe [--home DIR] --check [--repair]\n"
        "       haldwickd.exe [--home DIR] --test-url URL|N\n"
        "       haldwickd.exe [--home DIR] --reload | --stop\n"
        "       haldwickd.exe --help | --version\n",
    .home =
        "Without --home: the folder that holds haldwickd.exe. DIR is a Windows\n"
        "path such as C:\\Haldwick.\n",
    .requests =
        "Ctrl-C, Ctrl-Break, closing the console window, logging off and\n"
        "haldwickd.exe --stop (with the same --home) stop a fetch in progress, save\n"
        "and exit; haldwickd.exe --reload reloads the settings and lists and\n"
        "restarts the POP3 server. Both exit 0 when the running instance got the\n"
        "request, 1 when none runs with DIR.\n"
        "\n",
    .crash_step =
        "ends the process at once (TerminateProcess) just before the Nth file\n"
        "operation of its stores and QUIT updates.\n",
};

}  // namespace haldwick
