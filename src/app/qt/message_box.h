// The program's message boxes: modal, captioned with the application title,
// one OK button. Every user notice of the window ends here (the notice sink
// that QtMainThread installs), so tests can record them instead.
#ifndef HALDWICK_APP_QT_MESSAGE_BOX_H_
#define HALDWICK_APP_QT_MESSAGE_BOX_H_

#include <string>

class QWidget;

namespace haldwick {

class LogSink;

// The window that message boxes are centred on and block; null: none. The
// main window sets itself. GUI thread.
void SetMessageBoxOwner(QWidget* owner);

// The activity log pane that the English text of a translated notice goes
// to; null: none. The main window sets its own and takes it back when it
// goes. GUI thread.
void SetMessageBoxLog(LogSink* pane);
LogSink* MessageBoxLog();

// Shows `text` and returns once the user has pressed OK. GUI thread only
// (the notice sink brings worker notices there first). One of the
// gateway's English notices shows in Japanese; the English text then goes
// to the activity log (when the window exists) and to standard error.
void ShowMessageBox(const std::string& text);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_MESSAGE_BOX_H_
