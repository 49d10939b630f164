#include "app/win/dialogs_win.h"

namespace haldwick {

// Placeholder until the dialog is built: opens nothing.
void ShowInformation(HWND /*owner*/, TForm1& /*form*/) {}

}  // namespace haldwick
