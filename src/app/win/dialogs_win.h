// The dialogs that the main window of haldwick.exe opens: Preferences
// (TForm2) and Information (TForm7). Each is modal on `owner` and runs on
// the GUI thread (the core's main thread).
//
// Their resources (dialog templates, their own string and control ids) are
// in dialogs_win.rc, which the main window's haldwick.rc includes; their ids
// start at kDialogResourceIdFirst, so that they never meet the main
// window's (resource_win.h, below it).
#ifndef HALDWICK_APP_WIN_DIALOGS_WIN_H_
#define HALDWICK_APP_WIN_DIALOGS_WIN_H_

#include <windows.h>

namespace haldwick {

class TForm1;

inline constexpr int kDialogResourceIdFirst = 2000;

// Preferences (F8, and the tray menu's 設定(&P)). The main window has
// already refused it during a POP3 session. OK validates and stores the
// entries in `form`'s settings and applies them (ApplySettings); returns
// whether OK closed the dialog.
bool ShowPreferences(HWND owner, TForm1& form);

// Information (情報(&I)): the title, the home page and the mail address,
// and the POP3 server certificate's fingerprint when the server has TLS.
void ShowInformation(HWND owner, TForm1& form);

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_DIALOGS_WIN_H_
