#include "app/win/resources_win.h"

#include "app/win/font_win.h"

namespace haldwick {
namespace {

LANGID ResourceLanguage() {
  return CurrentUiLanguage() == UiLanguage::kJapanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                                                      : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// `type`: RT_MENU (4), RT_DIALOG (5) or RT_STRING (6), written as numbers
// since the RT_ macros are the narrow ones here.
const void* FindInLanguage(LPCWSTR type, LPCWSTR name) {
  HMODULE program = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(program, type, name, ResourceLanguage());
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(program, found);
  return loaded == nullptr ? nullptr : LockResource(loaded);
}

}  // namespace

UiLanguage UseWindowLanguage(const std::string& setting) {
  const bool user_is_japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  const UiLanguage language = ChosenLanguage(setting, user_is_japanese);
  SetUiLanguage(language);
  return language;
}

HMENU LoadMenuInLanguage(UINT id) {
  const void* menu = FindInLanguage(MAKEINTRESOURCEW(4), MAKEINTRESOURCEW(id));
  return menu == nullptr ? nullptr : LoadMenuIndirectW(static_cast<const MENUTEMPLATEW*>(menu));
}

INT_PTR DialogInLanguage(UINT id, HWND owner, DLGPROC proc, LPARAM param) {
  const void* dialog = FindInLanguage(MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id));
  if (dialog == nullptr) return -1;
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                 static_cast<const DLGTEMPLATE*>(dialog), owner, proc, param);
}

std::wstring TextInLanguage(UINT id) {
  // A string table is kept in blocks of 16: each string a length, then
  // that many UTF-16 units.
  const auto* block = static_cast<const WCHAR*>(
      FindInLanguage(MAKEINTRESOURCEW(6), MAKEINTRESOURCEW((id >> 4) + 1)));
  if (block == nullptr) return {};
  for (UINT i = 0; i < (id & 15); ++i) block += 1 + *block;
  return std::wstring(block + 1, *block);
}

LOGFONTW WindowFontInLanguage(int pixels) {
  if (CurrentUiLanguage() == UiLanguage::kEnglish) return UiFont();
  static const wchar_t* const kJapaneseFaces[] = {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic",
                                                  L"ＭＳ Ｐゴシック"};
  for (const wchar_t* face : kJapaneseFaces) {
    if (FontInstalled(face)) return FaceOrUiFont(face, pixels, SHIFTJIS_CHARSET);
  }
  LOGFONTW font = UiFont();
  font.lfHeight = -pixels;
  return font;
}

}  // namespace haldwick
