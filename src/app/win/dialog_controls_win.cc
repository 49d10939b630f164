#include "app/win/dialog_controls_win.h"

#include "app/win/resources_win.h"
#include "platform/win_text.h"

namespace haldwick {
namespace {

constexpr int kDialogFontPixels = 12;

BOOL CALLBACK SetFontOfChild(HWND child, LPARAM font) {
  // FALSE asks for no immediate repaint; the TRUE returned below keeps the enumeration going to
  // the next child.
  SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
  return TRUE;
}

}  // namespace

std::string ControlText(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  const int length = GetWindowTextLengthW(control);
  // One character more than the text for the terminator: a text of 5 gets a buffer of 6, and the
  // resize to the 5 characters copied drops it again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return Narrow(text);
}

void SetControlText(HWND dialog, int id, const std::string& text) {
  SetDlgItemTextW(dialog, id, Widen(text).c_str());
}

// A box in the indeterminate state counts as not ticked.
bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void SetTicked(HWND dialog, int id, bool ticked) {
  CheckDlgButton(dialog, id, ticked ? BST_CHECKED : BST_UNCHECKED);
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  std::vector<std::string> items;
  const LRESULT count = SendDlgItemMessageW(dialog, id, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendDlgItemMessageW(dialog, id, LB_GETTEXTLEN, i, 0);
    // An item whose length cannot be read is left out, so the result can be shorter than the list.
    if (length == LB_ERR) continue;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        SendDlgItemMessageW(dialog, id, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got == LB_ERR ? 0 : got));
    items.push_back(Narrow(text));
  }
  return items;
}

void SetListItems(HWND dialog, int id, const std::vector<std::string>& items) {
  // This drops the selection along with the old items.
  SendDlgItemMessageW(dialog, id, LB_RESETCONTENT, 0, 0);
  for (const std::string& item : items) AddListItem(dialog, id, item);
}

void AddListItem(HWND dialog, int id, const std::string& item) {
  const std::wstring text = Widen(item);
  SendDlgItemMessageW(dialog, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

int SelectedListItem(HWND dialog, int id) {
  if (SendDlgItemMessageW(dialog, id, LB_GETCOUNT, 0, 0) <= 0) return -1;
  const LRESULT selected = SendDlgItemMessageW(dialog, id, LB_GETCURSEL, 0, 0);
  return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void EnableControl(HWND dialog, int id, bool enabled) {
  HWND control = GetDlgItem(dialog, id);
  EnableWindow(control, enabled ? TRUE : FALSE);
  // A list is painted anew in its new colour.
  InvalidateRect(control, nullptr, TRUE);
}

HFONT MakeDialogFont(bool title) {
  LOGFONTW font = WindowFontInLanguage(kDialogFontPixels);
  if (title) {
    font.lfWeight = FW_BOLD;
    font.lfUnderline = TRUE;
  }
  return CreateFontIndirectW(&font);
}

void UseFont(HWND dialog, HFONT font) {
  // The enumeration also reaches children of children, so controls nested in another control get
  // the font.
  EnumChildWindows(dialog, &SetFontOfChild, reinterpret_cast<LPARAM>(font));
}

INT_PTR ListBoxColour(HDC dc, HWND list) {
  const int colour = IsWindowEnabled(list) ? COLOR_WINDOW : COLOR_BTNFACE;
  SetBkColor(dc, GetSysColor(colour));
  SetTextColor(dc, GetSysColor(IsWindowEnabled(list) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  // The brush has the same colour as the text background, so items and empty space match. It
  // belongs to the system and must not be deleted.
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(colour));
}

void CopyWholeText(HWND edit) {
  // WM_COPY takes the selection, so the whole text (0 to -1) is selected first.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, WM_COPY, 0, 0);
}

}  // namespace haldwick
