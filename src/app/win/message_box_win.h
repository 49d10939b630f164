// The program's message boxes on Windows: MessageBoxW, captioned with the
// application title, one OK button. Every user notice of the window ends
// here (the notice sink that WinMainThread installs).
#ifndef HALDWICK_APP_WIN_MESSAGE_BOX_WIN_H_
#define HALDWICK_APP_WIN_MESSAGE_BOX_WIN_H_

#include <windows.h>

#include <string>

namespace haldwick {

class LogSink;

// The window that message boxes belong to and block while it is shown;
// null: none. The main window sets itself. GUI thread.
void SetMessageBoxOwner(HWND owner);
// The activity log pane that the English text of a translated notice goes
// to; null: none. GUI thread.
void SetMessageBoxLog(LogSink* pane);

// Shows `text` and returns once the user has pressed OK. GUI thread only
// (the notice sink brings worker notices there first, and the worker waits).
// One of the gateway's English notices shows in Japanese; the English text
// then goes to the activity log and to standard error.
void ShowMessageBox(const std::string& text);

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_MESSAGE_BOX_WIN_H_
