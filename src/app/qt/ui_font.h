// The font of the window's menus, status bar and dialogs, and the language
// they speak. Japanese: the Japanese UI faces of Windows, ＭＳ Ｐゴシック
// (the face the captions were laid out for) last among them, then the CJK
// face that the bootstrap installs; English: the system's UI font.
#ifndef HALDWICK_APP_QT_UI_FONT_H_
#define HALDWICK_APP_QT_UI_FONT_H_

#include <QFont>
#include <string>

#include "app/japanese_notice.h"

namespace haldwick {

// The window's font in the language it was started in (CurrentUiLanguage);
// Japanese at `pixel_size`, English at the system's own size.
QFont GothicFont(int pixel_size);

// Starts the window's language from the `Language` setting ("auto": the
// default locale's language, the system's unless a program set another):
// sets CurrentUiLanguage and installs or removes the English translation.
// Call before the window or a dialog is made. Main thread.
UiLanguage UseWindowLanguage(const std::string& setting);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_UI_FONT_H_
