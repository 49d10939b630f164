#include "app/win/font_win.h"

namespace haldwick {
namespace {

int CALLBACK NoteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero ends the enumeration, since one match is enough.
  return 0;
}

}  // namespace

bool FontInstalled(const wchar_t* face) {
  LOGFONTW wanted{};
  // DEFAULT_CHARSET finds the face whatever character sets it supports.
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, &NoteFontFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

LOGFONTW UiFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  return metrics.lfMessageFont;
}

LOGFONTW FaceOrUiFont(const wchar_t* face, int pixels, BYTE charset) {
  LOGFONTW font{};
  if (FontInstalled(face)) {
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    font.lfCharSet = charset;
  } else {
    font = UiFont();
  }
  font.lfHeight = -pixels;
  font.lfWidth = 0;
  return font;
}

}  // namespace haldwick
