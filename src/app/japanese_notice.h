// The window's texts for the gateway's own notices, in the window's two
// languages. Both windows (Qt and Win32) show a notice in the language they
// were started in; haldwickd writes the English text unchanged.
#ifndef HALDWICK_APP_JAPANESE_NOTICE_H_
#define HALDWICK_APP_JAPANESE_NOTICE_H_

#include <string>
#include <string_view>

namespace haldwick {

// The languages the windows speak.
enum class UiLanguage { kJapanese, kEnglish };

// The `Language` key of [Haldwick] as stored: "auto", "ja" or "en"; any
// other text reads as "auto".
std::string LanguageSetting(std::string_view text);

// The language a window shows: the one the setting names, or for "auto"
// Japanese exactly when the user's own language is.
UiLanguage ChosenLanguage(std::string_view setting, bool user_is_japanese);

// The language the running window was started in (Japanese until a front
// end sets it). Main thread.
void SetUiLanguage(UiLanguage language);
UiLanguage CurrentUiLanguage();

// The Japanese form of one of the gateway's English notices
// ("Instance Lock Error."), or null for any other text.
const char* JapaneseNotice(std::string_view english);

// Whether `text` is one of the gateway's English notices that a window
// shows in other words (the fixed text then belongs in the log).
bool IsGatewayNotice(std::string_view text);

// `text`, a notice of the gateway or of the window, as the window shows it
// in `language`: the gateway's English notices in words of that language,
// the window's Japanese texts in English for kEnglish, a text with a
// Japanese line and an English line as that language's line; any other
// text unchanged.
std::string WindowNotice(std::string_view text, UiLanguage language);

}  // namespace haldwick

#endif  // HALDWICK_APP_JAPANESE_NOTICE_H_
