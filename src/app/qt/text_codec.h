// Texts between the core (8-bit std::string, UTF-8 where it is ours) and Qt.
#ifndef HALDWICK_APP_QT_TEXT_CODEC_H_
#define HALDWICK_APP_QT_TEXT_CODEC_H_

#include <QString>
#include <string>
#include <string_view>

namespace haldwick {

// UTF-8 when `text` is valid UTF-8; otherwise byte for byte as Latin-1, so
// that a raw server response in another character set still shows every
// byte rather than replacement marks.
QString ToQString(std::string_view text);

// UTF-8.
std::string FromQString(const QString& text);

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_TEXT_CODEC_H_
