#include "app/qt/tray_icons.h"

#include <mutex>

// The pictures live in a static library: referring to its resource set
// keeps the linker from dropping them.
static void InitHaldwickResources() { Q_INIT_RESOURCE(haldwick); }

namespace haldwick {

QString TrayIconPath(TrayState state) {
  static std::once_flag once;
  std::call_once(once, InitHaldwickResources);
  switch (state) {
    case TrayNormal:
      return QStringLiteral(":/icons/tray_normal.png");
    case TrayReceiving:
      return QStringLiteral(":/icons/tray_receiving.png");
    case TrayNewMail:
      return QStringLiteral(":/icons/tray_new_mail.png");
  }
  return QStringLiteral(":/icons/tray_normal.png");
}

QIcon TrayIcon(TrayState state) { return QIcon(TrayIconPath(state)); }

}  // namespace haldwick
