/*
 * Settles the UI language from the stored setting and the default locale, keeps the English
 * translation in step with it, and gives a font to match, so the language has to be set before a
 * font is asked for.
 */
#include "app/qt/ui_font.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>

namespace haldwick {

QFont GothicFont(int pixel_size) {
  if (CurrentUiLanguage() == UiLanguage::kEnglish) {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  }
  QFont font;
  // Qt tries the families in order; the system's own family comes last, for a machine with none of
  // the Japanese faces.
  font.setFamilies({QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"),
                    QStringLiteral("MS UI Gothic"), QStringLiteral("ＭＳ Ｐゴシック"),
                    QStringLiteral("MS PGothic"), QStringLiteral("Noto Sans CJK JP"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
  font.setPixelSize(pixel_size);
  return font;
}

UiLanguage UseWindowLanguage(const std::string& setting) {
  // Non-null exactly while the translation is installed, so a repeated call neither installs it
  // twice nor removes it twice.
  static QTranslator* english = nullptr;
  const bool user_is_japanese = QLocale().language() == QLocale::Japanese;
  const UiLanguage language = ChosenLanguage(setting, user_is_japanese);
  SetUiLanguage(language);
  if (language == UiLanguage::kEnglish && english == nullptr) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Built into the program from haldwick_en.ts; the sources hold Japanese.
    if (translator->load(QStringLiteral(":/i18n/haldwick_en.qm"))) {
      QCoreApplication::installTranslator(translator);
      english = translator;
    } else {
      // `english` stays null, so a later call for English tries the load again.
      delete translator;
    }
  } else if (language == UiLanguage::kJapanese && english != nullptr) {
    QCoreApplication::removeTranslator(english);
    delete english;
    english = nullptr;
  }
  return language;
}

}  // namespace haldwick
