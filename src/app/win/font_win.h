// The fonts of the window and the dialogs: a named face where the system has
// it, the system's UI font otherwise. GUI thread.
#ifndef HALDWICK_APP_WIN_FONT_WIN_H_
#define HALDWICK_APP_WIN_FONT_WIN_H_

#include <windows.h>

namespace haldwick {

// `face` at `pixels` in `charset`, or the system's UI font at that size where
// `face` is not installed; ready for CreateFontIndirectW.
LOGFONTW FaceOrUiFont(const wchar_t* face, int pixels, BYTE charset);

// Whether the system has the face `face`.
bool FontInstalled(const wchar_t* face);

// The system's UI font (the message font), at its own size.
LOGFONTW UiFont();

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_FONT_WIN_H_
