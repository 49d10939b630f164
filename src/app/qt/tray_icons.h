// The three 32 x 32 pictures of the tray states, embedded in the program.
#ifndef HALDWICK_APP_QT_TRAY_ICONS_H_
#define HALDWICK_APP_QT_TRAY_ICONS_H_

#include <QIcon>
#include <QString>

#include "app/form_view.h"

namespace haldwick {

// ":/icons/tray_normal.png" and the like. Any thread.
QString TrayIconPath(TrayState state);
// The icon of `state`. GUI thread (QIcon).
QIcon TrayIcon(TrayState state);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_TRAY_ICONS_H_
