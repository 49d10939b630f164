// The window's resources in the language it was started in: the menus,
// the dialogs and the string table exist in Japanese and in English in
// haldwick.rc, and these load the ones of CurrentUiLanguage() exactly,
// whatever the thread's own language. GUI thread.
#ifndef HALDWICK_APP_WIN_RESOURCES_WIN_H_
#define HALDWICK_APP_WIN_RESOURCES_WIN_H_

#include <windows.h>

#include <string>

#include "app/japanese_notice.h"

namespace haldwick {

// Starts the window's language from the `Language` setting ("auto": the
// user's UI language): sets CurrentUiLanguage.
UiLanguage UseWindowLanguage(const std::string& setting);

// The menu `id` in the window's language; null when it is missing.
HMENU LoadMenuInLanguage(UINT id);

// DialogBoxParamW on the template `id` in the window's language; -1 when
// it is missing.
INT_PTR DialogInLanguage(UINT id, HWND owner, DLGPROC proc, LPARAM param);

// The string `id` of the string table in the window's language; empty when
// it is missing.
std::wstring TextInLanguage(UINT id);

// The window's font in its language at `pixels` (Japanese: the Japanese UI
// faces that Windows ships, ＭＳ Ｐゴシック last, then the system's UI font;
// English: the system's UI font at its own size), ready for
// CreateFontIndirectW.
LOGFONTW WindowFontInLanguage(int pixels);

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_RESOURCES_WIN_H_
