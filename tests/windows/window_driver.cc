// The test driver of haldwick.exe's window: runs the program's window on
// --home DIR in this process, exactly as haldwick.exe does (the instance
// lock, the start-up, the message loop, the close), and answers commands
// read from standard input on a thread of its own. It reaches the window
// only as a user's tools would: it finds it by class and title, sends
// WM_COMMAND, and reads the status bar (SB_GETTEXTW), the log pane's text,
// the menus' marks and any message box. One JSON object per line answers
// each command; the last line, when the window has closed, is
// {"exit": CODE}.
//
//   command NAME   WM_COMMAND of the menu item NAME (KA1, Stop, URL0 ...)
//   key VK         a key press (a virtual-key code) through the message loop
//   tray MOUSE     the tray entry's callback with mouse message MOUSE
//   minimize       minimises the window as its title bar button does
//   endsession     a logoff: WM_QUERYENDSESSION, then WM_ENDSESSION if agreed
//   state          panels, log lines, menu marks, URL items, window, tray, box
//   box-ok         presses OK in the open message box
//   shot PATH      the window (or its open dialog or box) as a BMP file
//   dialog CAPTION                  the open dialog of that caption: each
//                                   control's id, text, enabled, visible,
//                                   ticked and list items
//   dialog-set CAPTION ID TEXT      WM_SETTEXT to its control ID
//   dialog-click CAPTION ID         BM_CLICK on its button ID
//   dialog-select CAPTION ID INDEX  chooses the item INDEX of its list ID
//   dialog-tab CAPTION INDEX        chooses the tab INDEX of its tab control
//   dialog-shot CAPTION PATH        that dialog as a BMP file
//   dialog-fit CAPTION              its tab captions, and each shown label,
//                                   check box or radio button whose text,
//                                   drawn in its font, is wider or taller
//                                   than the control, and each shown
//                                   read-only edit whose text is wider
//                                   (one line) or needs more lines than
//                                   it shows
//   menus          the captions of the menu bar, each of its menus, the
//                  tray menu and the log pane's menu
//   fingerprint HEX  the POP3 certificate's fingerprint the dialogs show, as
//                  a server whose TLS started would have set it (Wine's
//                  TLS has no server side to make one)
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/win/form1_window_win.h"
#include "app/win/resource_win.h"
#include "app/win/run_haldwick_win.h"
#include "app/win/win_main_thread.h"
#include "platform/main_thread.h"
#include "platform/win_text.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

const std::map<std::string, int> kCommands = {
    {"Clear1", IDM_CLEAR1},        {"ExitMenu", IDM_EXIT_MENU},
    {"KA1", IDM_KA1},              {"Stop", IDM_STOP},
    {"StartPOP3S1", IDM_START_POP3S1}, {"StopPOP3S1", IDM_STOP_POP3S1},
    {"KT1", IDM_KT1},              {"Preferences1", IDM_PREFERENCES1},
    {"Info1", IDM_INFO1},          {"K1", IDM_K1},
    {"K2", IDM_K2},                {"Exit1", IDM_EXIT1},
    {"KC1", IDM_KC1},              {"K3", IDM_K3},
    {"KL1", IDM_KL1},
};

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Answer(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test reads line by line
}

HWND MainWindow() { return FindWindowW(kForm1WindowClass, Widen(kApplicationTitle).c_str()); }

// A message box of this program: a dialog captioned with the title.
HWND MessageBoxWindow() { return FindWindowW(L"#32770", Widen(kApplicationTitle).c_str()); }

std::string WindowText(HWND hwnd) {
  const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

std::string PanelText(HWND bar, int panel) {
  const LRESULT length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, panel, 0));
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(bar, SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Narrow(text);
}

std::string Enabled(HMENU menu, UINT item, UINT by) {
  const UINT state = GetMenuState(menu, item, by);
  if (state == static_cast<UINT>(-1)) return "null";
  return (state & (MF_GRAYED | MF_DISABLED)) != 0 ? "false" : "true";
}

std::string MenuString(HMENU menu, UINT position) {
  wchar_t text[1024] = {};
  GetMenuStringW(menu, position, text, 1024, MF_BYPOSITION);
  return Narrow(text);
}

// The captions of a menu's items ("-" for a separator).
std::string MenuItemsJson(HMENU menu) {
  std::string items = "[";
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items += (i ? ", " : "") +
             Json((info.fType & MFT_SEPARATOR) != 0 ? "-" : MenuString(menu, static_cast<UINT>(i)));
  }
  return items + "]";
}

std::string Menus(Form1Window& window) {
  HMENU bar = GetMenu(window.hwnd());
  std::string out = "{\"bar\": " + MenuItemsJson(bar) + ", \"menus\": [";
  for (int i = 0; i < GetMenuItemCount(bar); ++i) {
    out += (i ? ", " : "") + MenuItemsJson(GetSubMenu(bar, i));
  }
  return out + "], \"tray\": " + MenuItemsJson(window.TrayMenu()) +
         ", \"log\": " + MenuItemsJson(window.LogMenu()) + "}";
}

std::string State(Form1Window& window) {
  HWND hwnd = MainWindow();
  if (hwnd == nullptr) return "{\"window\": false}";
  std::ostringstream out;
  out << "{\"window\": true";
  HWND bar = FindWindowExW(hwnd, nullptr, STATUSCLASSNAMEW, nullptr);
  out << ", \"panels\": [";
  for (int i = 0; i < 3; ++i) out << (i ? ", " : "") << Json(PanelText(bar, i));
  out << "], \"log\": [";
  const std::string log = WindowText(FindWindowExW(hwnd, nullptr, L"EDIT", nullptr));
  std::size_t start = 0;
  bool first = true;
  while (!log.empty() && start <= log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    out << (first ? "" : ", ") << Json(log.substr(start, end - start));
    first = false;
    start = end + 2;
  }
  HMENU menu = GetMenu(hwnd);
  HMENU receive = GetSubMenu(menu, 1);
  out << "], \"menus\": {\"ReceiveMenu\": " << Enabled(menu, 1, MF_BYPOSITION)
      << ", \"KA1\": " << Enabled(menu, IDM_KA1, MF_BYCOMMAND)
      << ", \"Stop\": " << Enabled(menu, IDM_STOP, MF_BYCOMMAND)
      << ", \"StartPOP3S1\": " << Enabled(menu, IDM_START_POP3S1, MF_BYCOMMAND)
      << ", \"StopPOP3S1\": " << Enabled(menu, IDM_STOP_POP3S1, MF_BYCOMMAND) << "}";
  out << ", \"receive_menu\": [";
  const int items = GetMenuItemCount(receive);
  for (int i = 0; i < items; ++i) {
    out << (i ? ", " : "") << Json(MenuString(receive, static_cast<UINT>(i)));
  }
  out << "], \"caption\": " << Json(WindowText(hwnd));
  out << ", \"visible\": " << (IsWindowVisible(hwnd) ? "true" : "false");
  out << ", \"iconic\": " << (IsIconic(hwnd) ? "true" : "false");
  out << ", \"zoomed\": " << (IsZoomed(hwnd) ? "true" : "false");
  bool tray_shown = false;
  int tray_icon = 0;
  CallOnMainThread([&] {
    tray_shown = window.TrayShown();
    tray_icon = window.form().trayIconData.icon;
  });
  out << ", \"tray\": {\"shown\": " << (tray_shown ? "true" : "false")
      << ", \"icon\": " << tray_icon << "}";
  HWND box = MessageBoxWindow();
  out << ", \"box\": ";
  if (box != nullptr) {
    // The text of a message box is its static control with id 0xFFFF.
    out << Json(WindowText(GetDlgItem(box, 0xFFFF)));
  } else {
    out << "null";
  }
  out << "}";
  return out.str();
}

bool WriteBmp(HWND hwnd, const std::string& path) {
  RECT bounds{};
  GetWindowRect(hwnd, &bounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The screen as shown: menus, frame and child controls together.
  BitBlt(memory, 0, 0, width, height, screen, bounds.left, bounds.top, SRCCOPY);
  SelectObject(memory, old);
  BITMAPFILEHEADER file{};
  const DWORD size = static_cast<DWORD>(width) * height * 4;
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr;
  if (ok) {
    ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
         std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
         std::fwrite(bits, size, 1, out) == 1;
    ok = std::fclose(out) == 0 && ok;
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

HWND DialogWindow(const std::string& caption) {
  return FindWindowW(L"#32770", Widen(caption).c_str());
}

std::string ListItemsJson(HWND list) {
  std::string items;
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    items += (i ? ", " : "") + Json(Narrow(text));
  }
  return items;
}

BOOL CALLBACK AddControlState(HWND control, LPARAM out_param) {
  auto& out = *reinterpret_cast<std::ostringstream*>(out_param);
  wchar_t class_name[64] = {};
  GetClassNameW(control, class_name, 64);
  const bool list = lstrcmpiW(class_name, L"ListBox") == 0;
  out << (out.tellp() > 1 ? ", " : "") << "\"" << GetDlgCtrlID(control)
      << "\": {\"text\": " << Json(WindowText(control))
      << ", \"enabled\": " << (IsWindowEnabled(control) ? "true" : "false")
      << ", \"visible\": " << (IsWindowVisible(control) ? "true" : "false") << ", \"ticked\": "
      << (SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false")
      << ", \"items\": [" << (list ? ListItemsJson(control) : "") << "]}";
  return TRUE;
}

std::string DialogState(HWND dialog) {
  std::ostringstream controls;
  controls << "{";
  EnumChildWindows(dialog, &AddControlState, reinterpret_cast<LPARAM>(&controls));
  controls << "}";
  return "{\"caption\": " + Json(WindowText(dialog)) + ", \"controls\": " + controls.str() + "}";
}

// Adds to `cut` a shown label, check box or radio button of the dialog
// whose text does not fit inside it.
BOOL CALLBACK AddCutCaption(HWND control, LPARAM cut_param) {
  auto& cut = *reinterpret_cast<std::vector<std::string>*>(cut_param);
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t class_name[64] = {};
  GetClassNameW(control, class_name, 64);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  int box = 0;  // the width the check mark or the radio circle takes
  if (lstrcmpiW(class_name, L"Static") == 0) {
    const LONG kind = style & SS_TYPEMASK;
    if (kind != SS_LEFT && kind != SS_LEFTNOWORDWRAP && kind != SS_SIMPLE) return TRUE;
  } else if (lstrcmpiW(class_name, L"Button") == 0) {
    const LONG kind = style & BS_TYPEMASK;
    if (kind != BS_AUTOCHECKBOX && kind != BS_CHECKBOX && kind != BS_AUTORADIOBUTTON &&
        kind != BS_RADIOBUTTON) {
      return TRUE;
    }
    box = GetSystemMetrics(SM_CXMENUCHECK) + 4;
  } else if (lstrcmpiW(class_name, L"Edit") == 0 && (style & ES_READONLY) != 0) {
    RECT shown{};
    SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&shown));
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const std::wstring value = Widen(WindowText(control));
    SIZE extent{};
    GetTextExtentPoint32W(dc, value.c_str(), static_cast<int>(value.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    if ((style & ES_MULTILINE) == 0) {  // one line: all of it in sight
      if (extent.cx > shown.right - shown.left) {
        cut.push_back(std::to_string(GetDlgCtrlID(control)) + " " + WindowText(control) + ": " +
                      std::to_string(shown.right - shown.left) + " < " +
                      std::to_string(extent.cx));
      }
      return TRUE;
    }
    const LRESULT lines = SendMessageW(control, EM_GETLINECOUNT, 0, 0);
    const LONG needed = static_cast<LONG>(lines) * metrics.tmHeight;
    if (needed > shown.bottom - shown.top) {
      cut.push_back(std::to_string(GetDlgCtrlID(control)) + " " + WindowText(control) + ": " +
                    std::to_string(lines) + " lines in " +
                    std::to_string(shown.bottom - shown.top) + " pixels");
    }
    return TRUE;
  } else {
    return TRUE;
  }
  const std::wstring text = Widen(WindowText(control));
  if (text.empty()) return TRUE;
  RECT client{};
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, client.right - box, 0};
  // A label breaks its lines at words; one word wider than the label still
  // shows as wider.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  if (needed.right + box > client.right || needed.bottom > client.bottom) {
    cut.push_back(std::to_string(GetDlgCtrlID(control)) + " " + Narrow(text) + ": " +
                  std::to_string(client.right) + "x" + std::to_string(client.bottom) + " < " +
                  std::to_string(needed.right + box) + "x" + std::to_string(needed.bottom));
  }
  return TRUE;
}

std::string DialogFit(HWND dialog) {
  std::string out = "{\"tabs\": [";
  if (HWND tabs = FindWindowExW(dialog, nullptr, WC_TABCONTROLW, nullptr)) {
    const LRESULT count = SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      item.cchTextMax = 256;
      SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      out += (i ? ", " : "") + Json(Narrow(text));
    }
  }
  std::vector<std::string> cut;
  EnumChildWindows(dialog, &AddCutCaption, reinterpret_cast<LPARAM>(&cut));
  out += "], \"cut\": [";
  for (std::size_t i = 0; i < cut.size(); ++i) out += (i ? ", " : "") + Json(cut[i]);
  return out + "]}";
}

// The first word of `text`; the rest after one blank goes to `rest`.
std::string FirstWord(const std::string& text, std::string* rest) {
  const std::size_t blank = text.find(' ');
  *rest = blank == std::string::npos ? "" : text.substr(blank + 1);
  return text.substr(0, blank);
}

// The dialog commands; `verb` starts with "dialog".
std::string DialogCommand(const std::string& verb, const std::string& argument) {
  std::string rest;
  const std::string caption = FirstWord(argument, &rest);
  HWND dialog = DialogWindow(caption);
  if (dialog == nullptr) return "{\"error\": " + Json("no dialog " + caption) + "}";
  if (verb == "dialog") return DialogState(dialog);
  if (verb == "dialog-fit") return DialogFit(dialog);
  if (verb == "dialog-shot") {
    return WriteBmp(dialog, rest) ? "{\"ok\": true}"
                                  : "{\"error\": " + Json("cannot write " + rest) + "}";
  }
  if (verb == "dialog-tab") {
    HWND tabs = FindWindowExW(dialog, nullptr, WC_TABCONTROLW, nullptr);
    if (tabs == nullptr) return "{\"error\": \"no tab control\"}";
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(std::stoi(rest)), 0);
    // As the user's click tells the dialog.
    NMHDR change{tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)), static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(dialog, WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
    return "{\"ok\": true}";
  }
  std::string value;
  const int id = std::stoi(FirstWord(rest, &value));
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return "{\"error\": " + Json("no control " + std::to_string(id)) + "}";
  if (verb == "dialog-set") {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(value).c_str()));
  } else if (verb == "dialog-click") {
    // Posted: a click may open a modal box, which the test then reads.
    PostMessageW(control, BM_CLICK, 0, 0);
  } else if (verb == "dialog-select") {
    SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(std::stoi(value)), 0);
  } else {
    return "{\"error\": " + Json("unknown command: " + verb) + "}";
  }
  return "{\"ok\": true}";
}

void Serve(Form1Window& window) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb;
    std::getline(words >> std::ws, argument);
    HWND hwnd = MainWindow();
    if (verb == "state") {
      Answer(State(window));
    } else if (verb == "command") {
      int id = -1;
      if (argument.rfind("URL", 0) == 0) {
        id = IDM_URL_ITEM_FIRST + std::stoi(argument.substr(3));
      } else if (auto it = kCommands.find(argument); it != kCommands.end()) {
        id = it->second;
      }
      if (id < 0 || hwnd == nullptr) {
        Answer("{\"error\": " + Json("no such command or no window: " + argument) + "}");
        continue;
      }
      // Posted: a command may open a modal box, which the test then reads.
      PostMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
      Answer("{\"ok\": true}");
    } else if (verb == "key") {
      HWND memo = FindWindowExW(hwnd, nullptr, L"EDIT", nullptr);
      PostMessageW(memo, WM_KEYDOWN, static_cast<WPARAM>(std::stoi(argument)), 1);
      Answer("{\"ok\": true}");
    } else if (verb == "tray") {
      PostMessageW(hwnd, kTrayMessage, 1, static_cast<LPARAM>(std::stoi(argument)));
      Answer("{\"ok\": true}");
    } else if (verb == "endsession") {
      // What Windows asks at a logoff, and tells when everyone agreed.
      const LRESULT agreed = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      if (agreed) SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      Answer(std::string("{\"agreed\": ") + (agreed ? "true" : "false") + "}");
    } else if (verb == "minimize") {
      PostMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      Answer("{\"ok\": true}");
    } else if (verb == "fingerprint") {
      CallOnMainThread([&window, &argument] { window.form().pop3CertificateFingerprint = argument; });
      Answer("{\"ok\": true}");
    } else if (verb == "menus") {
      Answer(Menus(window));
    } else if (verb == "box-ok") {
      HWND box = MessageBoxWindow();
      if (box != nullptr) PostMessageW(box, WM_COMMAND, IDOK, 0);
      Answer(box != nullptr ? "{\"ok\": true}" : "{\"error\": \"no message box\"}");
    } else if (verb.rfind("dialog", 0) == 0) {
      Answer(DialogCommand(verb, argument));
    } else if (verb == "shot") {
      // The open dialog or message box, else the window itself.
      const bool ok = WriteBmp(GetLastActivePopup(hwnd), argument);
      Answer(ok ? "{\"ok\": true}" : "{\"error\": " + Json("cannot write " + argument) + "}");
    } else {
      Answer("{\"error\": " + Json("unknown command: " + line) + "}");
    }
  }
}

}  // namespace
}  // namespace haldwick

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--home") {
    std::fprintf(stderr, "usage: window_driver --home DIR\n");
    return 2;
  }
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  haldwick::WinMainThread main_thread;
  const int code = haldwick::RunHaldwickIn(argv[2], [](haldwick::Form1Window& window) {
    haldwick::Answer("{\"ready\": true}");
    std::thread(haldwick::Serve, std::ref(window)).detach();
  });
  haldwick::Answer("{\"exit\": " + std::to_string(code) + "}");
  // The reader thread may still wait on standard input.
  std::fflush(stdout);
  ExitProcess(static_cast<UINT>(code));
}
