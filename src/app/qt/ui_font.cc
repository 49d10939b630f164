/*
 * Builds a font whose families are tried in order; the first two name the same face.
 */
#include "app/qt/ui_font.h"

#include <QString>
#include <QStringList>

namespace haldwick {

QFont GothicFont(int pixel_size) {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(pixel_size);
  return font;
}

}  // namespace haldwick
