#include "app/win/dialogs_win.h"

namespace haldwick {

// Placeholder until the dialog is built: opens nothing, changes nothing.
bool ShowPreferences(HWND /*owner*/, TForm1& /*form*/) { return false; }

}  // namespace haldwick
