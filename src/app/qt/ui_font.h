// The font of the window's menus, status bar and dialogs: the Japanese
// gothic face that the captions were laid out for, or the CJK face that the
// bootstrap installs where that one is missing.
#ifndef HALDWICK_APP_QT_UI_FONT_H_
#define HALDWICK_APP_QT_UI_FONT_H_

#include <QFont>

namespace haldwick {

QFont GothicFont(int pixel_size);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_UI_FONT_H_
