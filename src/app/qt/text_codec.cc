/*
 * Converts whole texts, so one bad byte switches all of it to Latin-1.
 */
#include "app/qt/text_codec.h"

#include <QByteArray>
#include <QStringDecoder>

namespace haldwick {

QString ToQString(std::string_view text) {
  QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
  // Stateless, so a character cut off at the end counts as an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = utf8.decode(bytes);
  if (!utf8.hasError()) return decoded;
  return QString::fromLatin1(bytes);
}

std::string FromQString(const QString& text) { return text.toStdString(); }

}  // namespace haldwick
