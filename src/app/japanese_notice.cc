/*
 * Turns a notice's text into the wording a window shows in Japanese or English, and keeps the
 * language chosen for the process. A setting string is first narrowed to a known value, then
 * combined with the user's own language, and the result is stored for later readers. Translation
 * works by matching the text itself against constant tables, so a notice reworded where it is
 * raised must be reworded here too, or it passes through untranslated.
 */
#include "app/japanese_notice.h"

namespace haldwick {
namespace {

struct NoticeText {
  std::string_view english;
  const char* japanese;
  const char* english_words;  // what the English window says
};

// The gateway's own English notices, as each window says them.
constexpr NoticeText kJapaneseNotices[] = {
    {"Application Directory Error.", "アプリケーションディレクトリを作成または使用できません。",
     "The application directory cannot be made or used."},
    {"Instance Lock Error.", "二重起動を防ぐロックファイルを作成できません。",
     "The lock file that keeps a second start out cannot be made."},
    {"Unknown Error.", "不明なエラーが発生しました。", "An unknown error occurred."},
    {"Signal Error.", "シグナルの受け取りを設定できません。",
     "The program cannot set up the receipt of signals."},
    {"Haldwick.INI Write Error.", "Haldwick.INI に書き込めません。設定は保存されていません。",
     "Haldwick.INI cannot be written. The settings have not been saved."},
    {"Secret Key Error.", "パスワードを保護する鍵を読み込めません。設定は保存されていません。",
     "The key that protects the passwords cannot be read. The settings have not been saved."},
    {"File Write Error.", "ファイルに書き込めません。", "A file cannot be written."},
};

// The window's own Japanese notices and their English words.
struct WindowText {
  std::string_view japanese;
  const char* english;
};
// Compared whole and byte for byte, and consulted only when the window speaks English.
constexpr WindowText kWindowTexts[] = {
    {"POP3セッション中です。セッション中は設定を変更できません。",
     "A POP3 session is in progress. The settings cannot be changed during a session."},
    {"メール処理中です。", "Mail is being processed."},
    {"プロキシのユーザー名にはコロン(:)を使えません",
     "The proxy user name may not contain a colon (:)"},
    {"接続テスト", "Connection test"},
    {"テストするURLを選択するか入力して下さい", "Choose or type the URL to test"},
};

// Notices with one variable part: the Japanese text around it, and the
// English text around it.
struct PatternText {
  std::string_view before;
  std::string_view after;
  const char* english_before;
  const char* english_after;
};
// Several rows share the same opening quote, so the ending decides which one matches.
constexpr PatternText kPatternTexts[] = {
    {"'", "' は整数ではありません", "'", "' is not a whole number"},
    {"'", "' は 1 から 65535 までのポート番号ではありません", "'",
     "' is not a port number from 1 to 65535"},
    {"'", "' は 0 から 65535 までのポート番号ではありません", "'",
     "' is not a port number from 0 to 65535"},
    {"ﾌｧｲﾙ ", " は開けません", "The file ", " cannot be opened"},
};

// The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative there and
// never pass the comparison.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The size test comes first because the subtraction would otherwise wrap around and substr would
// throw.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

// The match is exact, so "JA" or an empty text becomes "auto".
std::string LanguageSetting(std::string_view text) {
  if (text == "ja" || text == "en") return std::string(text);
  return "auto";
}

UiLanguage ChosenLanguage(std::string_view setting, bool user_is_japanese) {
  if (setting == "ja") return UiLanguage::kJapanese;
  if (setting == "en") return UiLanguage::kEnglish;
  return user_is_japanese ? UiLanguage::kJapanese : UiLanguage::kEnglish;
}

namespace {
// Holds Japanese until SetUiLanguage is called.
UiLanguage& StartedLanguage() {
  static UiLanguage language = UiLanguage::kJapanese;
  return language;
}
}  // namespace

void SetUiLanguage(UiLanguage language) { StartedLanguage() = language; }

UiLanguage CurrentUiLanguage() { return StartedLanguage(); }

// The result points to a string literal, so it stays valid for the whole run; null means the text
// is not in the table.
const char* JapaneseNotice(std::string_view english) {
  for (const NoticeText& notice : kJapaneseNotices) {
    if (notice.english == english) return notice.japanese;
  }
  return nullptr;
}

bool IsGatewayNotice(std::string_view text) { return JapaneseNotice(text) != nullptr; }

std::string WindowNotice(std::string_view text, UiLanguage language) {
  for (const NoticeText& notice : kJapaneseNotices) {
    if (notice.english == text) {
      return language == UiLanguage::kJapanese ? notice.japanese : notice.english_words;
    }
  }
  // Window texts are already Japanese, and a notice in both languages is kept whole.
  if (language == UiLanguage::kJapanese) return std::string(text);
  for (const WindowText& window : kWindowTexts) {
    if (window.japanese == text) return window.english;
  }
  for (const PatternText& pattern : kPatternTexts) {
    // The length test keeps the two parts from overlapping: "' は整数ではありません" alone starts and ends
    // correctly but is one byte short, and the length computed below would wrap around.
    if (text.size() >= pattern.before.size() + pattern.after.size() &&
        text.substr(0, pattern.before.size()) == pattern.before && EndsWith(text, pattern.after)) {
      const std::string_view part = text.substr(
          pattern.before.size(), text.size() - pattern.before.size() - pattern.after.size());
      return pattern.english_before + std::string(part) + pattern.english_after;
    }
  }
  // Notices that carry both languages, Japanese first: the English line.
  const std::size_t line_end = text.rfind('\n');
  // Requiring non-ASCII text before the last line break leaves a purely English notice of several
  // lines whole. "日本語\nEnglish" yields "English"; a text ending in a line break has an empty last
  // line and is returned unchanged.
  if (line_end != std::string_view::npos && !IsAscii(text.substr(0, line_end))) {
    const std::string_view english = text.substr(line_end + 1);
    if (!english.empty() && IsAscii(english)) {
      return std::string(english);
    }
  }
  return std::string(text);
}

}  // namespace haldwick
