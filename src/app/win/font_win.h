// The fonts of the window and the dialogs: a named face where the system has
// it, the system's UI font otherwise. GUI thread.
#ifndef HALDWICK_APP_WIN_FONT_WIN_H_
#define HALDWICK_APP_WIN_FONT_WIN_H_

#include <windows.h>

namespace haldwick {

// `face` at `pixels` in `charset`, or the system's UI font at that size where
// `face` is not installed; ready for CreateFontIndirectW.
LOGFONTW FaceOrUiFont(const wchar_t* face, int pixels, BYTE charset);

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_FONT_WIN_H_
