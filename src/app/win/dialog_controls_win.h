// What the Preferences and Information dialogs share: their controls' texts
// in UTF-8, ticks, list items, the dialog font, the colours of disabled
// controls and the clipboard. GUI thread.
#ifndef HALDWICK_APP_WIN_DIALOG_CONTROLS_WIN_H_
#define HALDWICK_APP_WIN_DIALOG_CONTROLS_WIN_H_

#include <windows.h>

#include <string>
#include <vector>

namespace haldwick {

std::string ControlText(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);

bool Ticked(HWND dialog, int id);
void SetTicked(HWND dialog, int id, bool ticked);

std::vector<std::string> ListItems(HWND dialog, int id);
void SetListItems(HWND dialog, int id, const std::vector<std::string>& items);
void AddListItem(HWND dialog, int id, const std::string& item);
// The selected item's index, or -1 when the list is empty or none is chosen.
int SelectedListItem(HWND dialog, int id);

void EnableControl(HWND dialog, int id, bool enabled);

// The dialogs' font: ＭＳ Ｐゴシック at 12 pixels, or the system's UI font at
// that size where it is not installed; bold and underlined for a title.
// The caller deletes it (DeleteObject) once the dialog has closed.
HFONT MakeDialogFont(bool title = false);
// Gives every control of `dialog` the font.
void UseFont(HWND dialog, HFONT font);

// The answer to WM_CTLCOLORLISTBOX: a disabled list takes the colour of
// button faces, an enabled one the colour of windows (as edits do by
// themselves).
INT_PTR ListBoxColour(HDC dc, HWND list);

// Selects the whole text of an edit and copies it to the clipboard.
void CopyWholeText(HWND edit);

}  // namespace haldwick

#endif  // HALDWICK_APP_WIN_DIALOG_CONTROLS_WIN_H_
