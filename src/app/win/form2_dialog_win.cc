// TForm2, the Preferences dialog, on Win32: a tab control over the pages'
// controls, which are all the dialog's own children (the chosen tab's are
// shown). The entries, OK's checks and stores and the enabling rules are
// the core's (app/preferences.h); this file moves them in and out of the
// controls.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/form1_receive.h"
#include "app/japanese_notice.h"
#include "app/preferences.h"
#include "app/win/dialog_controls_win.h"
#include "app/win/dialogs_resource_win.h"
#include "app/win/dialogs_win.h"
#include "app/win/resource_win.h"
#include "app/win/resources_win.h"
#include "platform/notice.h"
#include "platform/win_text.h"

namespace haldwick {
namespace {

// The tabs in order; each caption is IDS_TAB_FIRST + its index.
struct Page {
  std::vector<int> controls;
};

const std::array<Page, 8> kPages = {{
    {{IDC_LABEL4, IDC_URL_EDIT, IDC_ADD_BUTTON, IDC_URL_LIST_BOX, IDC_DELETE_BUTTON,
      IDC_TEST_BUTTON}},
    {{IDC_LABEL1, IDC_USER_EDIT, IDC_LABEL2, IDC_PASSWORD_EDIT, IDC_LABEL3, IDC_PORT_EDIT,
      IDC_LABEL15, IDC_IMAP_PORT_EDIT, IDC_LABEL16, IDC_IMAPS_PORT_EDIT}},
    {{IDC_PROXY_CHECK_BOX, IDC_LABEL5, IDC_PROXY_EDIT, IDC_LABEL7, IDC_PROXY_PORT_EDIT,
      IDC_PROXY_USER_LABEL, IDC_PROXY_USER_EDIT, IDC_PROXY_PASS_LABEL, IDC_PROXY_PASS_EDIT}},
    {{IDC_TIMER_CHECK_BOX, IDC_TIMER_EDIT, IDC_LABEL8}},
    {{IDC_LABEL6, IDC_CODE_EDIT}},
    {{IDC_TASK_TRAY_CHECK_BOX, IDC_LABEL14, IDC_LANGUAGE_BOX}},
    {{IDC_SECURITY_RADIO1, IDC_SECURITY_RADIO2, IDC_HOST_LIST_BOX, IDC_HOST_ADD_BUTTON,
      IDC_HOST_DELETE_BUTTON}},
    {{IDC_TLS_CHECK_BOX, IDC_LABEL9, IDC_TLS_PORT_EDIT, IDC_REQUIRE_TLS_CHECK_BOX, IDC_LABEL10,
      IDC_TLS_CERT_EDIT, IDC_TLS_CERT_BUTTON, IDC_LABEL11, IDC_TLS_KEY_EDIT, IDC_TLS_KEY_BUTTON,
      IDC_LABEL12, IDC_LABEL13, IDC_FINGERPRINT_EDIT}},
}};

// Pixels between the last tab and the tab control's right edge.
constexpr int kTabMargin = 4;

constexpr wchar_t kHostBoxFont[] = L"HaldwickHostBoxFont";

// The host list's input box: the entered text, or nullopt when cancelled.
INT_PTR CALLBACK HostsAllowProc(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(box, DWLP_USER, lparam);
      // The dialog's font, as the other dialogs have it; gone with the box.
      HFONT font = MakeDialogFont();
      UseFont(box, font);
      SetPropW(box, kHostBoxFont, font);
      return TRUE;
    }
    case WM_DESTROY:
      if (HANDLE font = RemovePropW(box, kHostBoxFont)) DeleteObject(font);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        *reinterpret_cast<std::string*>(GetWindowLongPtrW(box, DWLP_USER)) =
            ControlText(box, IDC_HOST_EDIT);
        EndDialog(box, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(box, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

std::optional<std::string> AskHostName(HWND owner) {
  std::string host;
  const INT_PTR answer =
      DialogInLanguage(IDD_HOSTS_ALLOW, owner, &HostsAllowProc, reinterpret_cast<LPARAM>(&host));
  if (answer != IDOK) return std::nullopt;
  return host;
}

class TForm2 {
 public:
  explicit TForm2(TForm1& form) : form_(form) {}
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;
  ~TForm2() {
    // Run has returned by now, so the dialog that used the font is gone. The font is null if the
    // dialog was never made.
    if (font_ != nullptr) DeleteObject(font_);
  }

  bool Run(HWND owner) {
    return DialogInLanguage(IDD_FORM2, owner, &Proc, reinterpret_cast<LPARAM>(this)) == IDOK;
  }

 private:
  // Posted by the road test's thread with its answer (a new std::string).
  static constexpr UINT kRoadTestDone = WM_APP + 24;

  // Tests the road to the chosen (or typed) URL on a thread of its own: the
  // window keeps answering while the test waits for the network.
  void TestButtonClick() {
    const int chosen =
        static_cast<int>(SendDlgItemMessageW(hwnd_, IDC_URL_LIST_BOX, LB_GETCURSEL, 0, 0));
    const std::string url =
        RoadTestURL(ListItems(hwnd_, IDC_URL_LIST_BOX), chosen, ControlText(hwnd_, IDC_URL_EDIT));
    if (url.empty()) {
      MessageBoxW(hwnd_, Widen(WindowNotice(kRoadTestNoURL, CurrentUiLanguage())).c_str(),
                  Widen(WindowNotice(kRoadTestCaption, CurrentUiLanguage())).c_str(),
                  MB_OK | MB_ICONINFORMATION);
      return;
    }
    EnableWindow(GetDlgItem(hwnd_, IDC_TEST_BUTTON), FALSE);
    std::thread([settings = RoadTestSettings(Entries(), form_.settings), app_dir = form_.appDir, url,
                 hwnd = hwnd_] {
      auto* lines = new std::string;
      TestURL(url, settings, app_dir, [&](const std::string& line) { *lines += line + "\r\n"; });
      // A dialog closed meanwhile takes no answer.
      if (!PostMessageW(hwnd, kRoadTestDone, 0, reinterpret_cast<LPARAM>(lines))) delete lines;
    }).detach();
  }

  void RoadTestDone(std::string* lines) {
    const std::unique_ptr<std::string> owned(lines);
    EnableWindow(GetDlgItem(hwnd_, IDC_TEST_BUTTON), TRUE);
    MessageBoxW(hwnd_, Widen(*owned).c_str(),
                Widen(WindowNotice(kRoadTestCaption, CurrentUiLanguage())).c_str(),
                MB_OK | MB_ICONINFORMATION);
  }

  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      auto* self = reinterpret_cast<TForm2*>(lparam);
      // Set before Create, because the methods it calls reach the controls through hwnd_.
      self->hwnd_ = dialog;
      self->Create();
      return TRUE;
    }
    auto* self = reinterpret_cast<TForm2*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // The system sends some messages, such as WM_SETFONT, before WM_INITDIALOG. The user slot is
    // still null then, and FALSE leaves them to the default handling.
    return self == nullptr ? FALSE : self->Handle(message, wparam, lparam);
  }

  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_COMMAND:
        return Command(LOWORD(wparam), HIWORD(wparam));
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header->idFrom == IDC_PAGE_CONTROL1 && header->code == TCN_SELCHANGE) {
          ShowPage(static_cast<int>(SendDlgItemMessageW(hwnd_, IDC_PAGE_CONTROL1, TCM_GETCURSEL, 0, 0)));
          return TRUE;
        }
        return FALSE;
      }
      case kRoadTestDone:
        RoadTestDone(reinterpret_cast<std::string*>(lparam));
        return TRUE;
      case WM_CTLCOLORLISTBOX:
        return ListBoxColour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
      case WM_CTLCOLORSTATIC:
        return PageColour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
      default:
        return FALSE;
    }
  }

  INT_PTR Command(int id, int code) {
    switch (id) {
      case IDOK:
        OKButtonClick();
        return TRUE;
      case IDCANCEL:  // also the title bar's close
        EndDialog(hwnd_, IDCANCEL);
        return TRUE;
      case IDC_ADD_BUTTON:
        AddButtonClick();
        return TRUE;
      case IDC_TEST_BUTTON:
        TestButtonClick();
        return TRUE;
      case IDC_DELETE_BUTTON:
        DeleteSelected(IDC_URL_LIST_BOX);
        return TRUE;
      case IDC_URL_LIST_BOX:
        if (code == LBN_DBLCLK) URLListBoxDblClick();
        return TRUE;
      case IDC_URL_EDIT:
        if (code == EN_SETFOCUS) MakeDefault(IDC_ADD_BUTTON, IDOK);  // Enter adds the URL
        if (code == EN_KILLFOCUS) MakeDefault(IDOK, IDC_ADD_BUTTON);
        return TRUE;
      case IDC_PROXY_CHECK_BOX:
      case IDC_TIMER_CHECK_BOX:
        if (code == BN_CLICKED) ApplyEnablingRules();
        return TRUE;
      case IDC_SECURITY_RADIO1:
      case IDC_SECURITY_RADIO2:
        if (code == BN_CLICKED) {
          // The group's automatic untick passes over a hidden partner.
          CheckRadioButton(hwnd_, IDC_SECURITY_RADIO1, IDC_SECURITY_RADIO2, id);
          ApplyEnablingRules();
        }
        return TRUE;
      case IDC_HOST_ADD_BUTTON:
        HostAddButtonClick();
        return TRUE;
      case IDC_HOST_DELETE_BUTTON:
        DeleteSelected(IDC_HOST_LIST_BOX);
        return TRUE;
      case IDC_TLS_CERT_BUTTON:
        BrowsePemFile(IDC_TLS_CERT_EDIT);
        return TRUE;
      case IDC_TLS_KEY_BUTTON:
        BrowsePemFile(IDC_TLS_KEY_EDIT);
        return TRUE;
      default:
        return FALSE;
    }
  }

  void Create() {
    HWND pages = GetDlgItem(hwnd_, IDC_PAGE_CONTROL1);
    for (std::size_t i = 0; i < kPages.size(); ++i) {
      std::wstring caption = TextInLanguage(IDS_TAB_FIRST + static_cast<UINT>(i));
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = caption.data();
      SendMessageW(pages, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    font_ = MakeDialogFont();
    UseFont(hwnd_, font_);
    SendDlgItemMessageW(hwnd_, IDC_PASSWORD_EDIT, EM_SETPASSWORDCHAR, L'*', 0);
    SendDlgItemMessageW(hwnd_, IDC_CODE_EDIT, EM_SETPASSWORDCHAR, L'*', 0);
    SendDlgItemMessageW(hwnd_, IDC_PROXY_PASS_EDIT, EM_SETPASSWORDCHAR, L'*', 0);
    FitTabs(pages);
    const std::wstring automatic = TextInLanguage(IDS_LANGUAGE_AUTO);
    // Each language by its own name, so that a user finds theirs.
    for (const wchar_t* choice : {automatic.c_str(), L"日本語", L"English"}) {
      SendDlgItemMessageW(hwnd_, IDC_LANGUAGE_BOX, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(choice));
    }
    FillFromSettings();
    SendMessageW(pages, TCM_SETCURSEL, 0, 0);
    ShowPage(0);
  }

  // Every tab caption stays in sight: where this system's font needs more
  // room than the template gives, the tab control, the dialog and its
  // buttons make it.
  void FitTabs(HWND pages) {
    RECT last{};
    RECT inside{};
    SendMessageW(pages, TCM_GETITEMRECT, kPages.size() - 1, reinterpret_cast<LPARAM>(&last));
    GetClientRect(pages, &inside);
    // Both right edges are in the tab control's client coordinates. With the last tab ending at
    // 430 and a client width of 400, extra is 430 + 4 - 400 = 34: the tab control and dialog widen
    // by 34, the buttons move 34 right and the dialog 17 left.
    const int extra = last.right + kTabMargin - inside.right;
    if (extra <= 0) return;
    Grow(pages, extra);
    Grow(hwnd_, extra);
    for (int id : {IDOK, IDCANCEL}) {
      HWND button = GetDlgItem(hwnd_, id);
      RECT bounds{};
      GetWindowRect(button, &bounds);
      // GetWindowRect answers in screen coordinates, but SetWindowPos places a child in its
      // parent's client coordinates. The 2 converts both corners of the rectangle.
      MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&bounds), 2);
      SetWindowPos(button, nullptr, bounds.left + extra, bounds.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Centred again on the screen, at its new width.
    RECT frame{};
    GetWindowRect(hwnd_, &frame);
    SetWindowPos(hwnd_, nullptr, frame.left - extra / 2, frame.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The labels, check boxes and radio buttons of a page take the colour of
  // the tab control's body, which a themed control paints in the window
  // colour, instead of the dialog's grey around their text. The read-only
  // edits keep theirs.
  INT_PTR PageColour(HDC dc, HWND control) {
    wchar_t kind[16] = {};
    GetClassNameW(control, kind, 16);
    if (lstrcmpiW(kind, L"Edit") == 0 || GetDlgCtrlID(control) < IDC_PAGE_CONTROL1) return FALSE;
    HTHEME theme = OpenThemeData(GetDlgItem(hwnd_, IDC_PAGE_CONTROL1), L"TAB");
    const int colour = theme != nullptr ? COLOR_WINDOW : COLOR_BTNFACE;
    if (theme != nullptr) CloseThemeData(theme);
    SetBkColor(dc, GetSysColor(colour));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(colour));
  }

  // Widens to the right: SWP_NOMOVE keeps the top left corner and makes the two zeros ignored.
  static void Grow(HWND window, int extra) {
    RECT bounds{};
    GetWindowRect(window, &bounds);
    SetWindowPos(window, nullptr, 0, 0, bounds.right - bounds.left + extra,
                 bounds.bottom - bounds.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void FillFromSettings() {
    const PreferencesEntries e =
        PreferencesFromSettings(form_.settings, form_.pop3CertificateFingerprint);
    SetControlText(hwnd_, IDC_USER_EDIT, e.UserEdit);
    SetControlText(hwnd_, IDC_PASSWORD_EDIT, e.PasswordEdit);
    SetControlText(hwnd_, IDC_PORT_EDIT, e.PortEdit);
    SetControlText(hwnd_, IDC_IMAP_PORT_EDIT, e.IMAPPortEdit);
    SetControlText(hwnd_, IDC_IMAPS_PORT_EDIT, e.IMAPSPortEdit);
    SetControlText(hwnd_, IDC_PROXY_EDIT, e.ProxyEdit);
    SetControlText(hwnd_, IDC_PROXY_PORT_EDIT, e.ProxyPortEdit);
    SetControlText(hwnd_, IDC_PROXY_USER_EDIT, e.ProxyUserEdit);
    SetControlText(hwnd_, IDC_PROXY_PASS_EDIT, e.ProxyPassEdit);
    SetControlText(hwnd_, IDC_TIMER_EDIT, e.TimerEdit);
    SetTicked(hwnd_, IDC_PROXY_CHECK_BOX, e.ProxyCheckBox);
    SetListItems(hwnd_, IDC_URL_LIST_BOX, e.URLListBox);
    SetTicked(hwnd_, IDC_TIMER_CHECK_BOX, e.TimerCheckBox);
    SetControlText(hwnd_, IDC_CODE_EDIT, e.CodeEdit);
    SetTicked(hwnd_, IDC_TASK_TRAY_CHECK_BOX, e.TaskTrayCheckBox);
    SendDlgItemMessageW(hwnd_, IDC_LANGUAGE_BOX, CB_SETCURSEL, LanguageIndex(e.LanguageBox), 0);
    SetTicked(hwnd_, IDC_SECURITY_RADIO1, e.SecurityRadio1);
    SetTicked(hwnd_, IDC_SECURITY_RADIO2, !e.SecurityRadio1);
    SetListItems(hwnd_, IDC_HOST_LIST_BOX, e.HostListBox);
    SetTicked(hwnd_, IDC_TLS_CHECK_BOX, e.TLSCheckBox);
    SetControlText(hwnd_, IDC_TLS_PORT_EDIT, e.TLSPortEdit);
    SetTicked(hwnd_, IDC_REQUIRE_TLS_CHECK_BOX, e.RequireTLSCheckBox);
    SetControlText(hwnd_, IDC_TLS_CERT_EDIT, e.TLSCertEdit);
    SetControlText(hwnd_, IDC_TLS_KEY_EDIT, e.TLSKeyEdit);
    SetControlText(hwnd_, IDC_FINGERPRINT_EDIT, e.FingerprintEdit);
    ApplyEnablingRules();
  }

  PreferencesEntries Entries() const {
    PreferencesEntries e;
    e.URLListBox = ListItems(hwnd_, IDC_URL_LIST_BOX);
    e.UserEdit = ControlText(hwnd_, IDC_USER_EDIT);
    e.PasswordEdit = ControlText(hwnd_, IDC_PASSWORD_EDIT);
    e.PortEdit = ControlText(hwnd_, IDC_PORT_EDIT);
    e.IMAPPortEdit = ControlText(hwnd_, IDC_IMAP_PORT_EDIT);
    e.IMAPSPortEdit = ControlText(hwnd_, IDC_IMAPS_PORT_EDIT);
    e.ProxyCheckBox = Ticked(hwnd_, IDC_PROXY_CHECK_BOX);
    e.ProxyEdit = ControlText(hwnd_, IDC_PROXY_EDIT);
    e.ProxyPortEdit = ControlText(hwnd_, IDC_PROXY_PORT_EDIT);
    e.ProxyUserEdit = ControlText(hwnd_, IDC_PROXY_USER_EDIT);
    e.ProxyPassEdit = ControlText(hwnd_, IDC_PROXY_PASS_EDIT);
    e.TimerCheckBox = Ticked(hwnd_, IDC_TIMER_CHECK_BOX);
    e.TimerEdit = ControlText(hwnd_, IDC_TIMER_EDIT);
    e.CodeEdit = ControlText(hwnd_, IDC_CODE_EDIT);
    e.TaskTrayCheckBox = Ticked(hwnd_, IDC_TASK_TRAY_CHECK_BOX);
    e.LanguageBox = LanguageAtIndex(
        static_cast<int>(SendDlgItemMessageW(hwnd_, IDC_LANGUAGE_BOX, CB_GETCURSEL, 0, 0)));
    e.SecurityRadio1 = Ticked(hwnd_, IDC_SECURITY_RADIO1);
    e.HostListBox = ListItems(hwnd_, IDC_HOST_LIST_BOX);
    e.TLSCheckBox = Ticked(hwnd_, IDC_TLS_CHECK_BOX);
    e.TLSPortEdit = ControlText(hwnd_, IDC_TLS_PORT_EDIT);
    e.RequireTLSCheckBox = Ticked(hwnd_, IDC_REQUIRE_TLS_CHECK_BOX);
    e.TLSCertEdit = ControlText(hwnd_, IDC_TLS_CERT_EDIT);
    e.TLSKeyEdit = ControlText(hwnd_, IDC_TLS_KEY_EDIT);
    return e;
  }

  void ShowPage(int shown) {
    for (int i = 0; i < static_cast<int>(kPages.size()); ++i) {
      for (int id : kPages[static_cast<std::size_t>(i)].controls) {
        ShowWindow(GetDlgItem(hwnd_, id), i == shown ? SW_SHOW : SW_HIDE);
      }
    }
  }

  // ProxyCheckBoxClick, TimerCheckBoxClick, SecurityRadio1Click and
  // SecurityRadio2Click: the controls follow the choices.
  void ApplyEnablingRules() {
    PreferencesEntries choices;
    choices.ProxyCheckBox = Ticked(hwnd_, IDC_PROXY_CHECK_BOX);
    choices.TimerCheckBox = Ticked(hwnd_, IDC_TIMER_CHECK_BOX);
    choices.SecurityRadio1 = Ticked(hwnd_, IDC_SECURITY_RADIO1);
    const PreferencesEnabling enabled = EnabledControls(choices);
    EnableControl(hwnd_, IDC_PROXY_EDIT, enabled.proxy);
    EnableControl(hwnd_, IDC_PROXY_PORT_EDIT, enabled.proxy);
    EnableControl(hwnd_, IDC_PROXY_USER_EDIT, enabled.proxy);
    EnableControl(hwnd_, IDC_PROXY_PASS_EDIT, enabled.proxy);
    EnableControl(hwnd_, IDC_TIMER_EDIT, enabled.timer);
    EnableControl(hwnd_, IDC_HOST_LIST_BOX, enabled.hosts);
    EnableControl(hwnd_, IDC_HOST_ADD_BUTTON, enabled.hosts);
    EnableControl(hwnd_, IDC_HOST_DELETE_BUTTON, enabled.hosts);
  }

  void OKButtonClick() {
    PreferencesEntries e = Entries();
    const std::optional<std::string> refused = StorePreferences(e, form_.settings);
    // StorePreferences may change the timer entry, so it is written back before the outcome is
    // looked at. After a refusal the dialog stays open and shows the entry as it now stands.
    SetControlText(hwnd_, IDC_TIMER_EDIT, e.TimerEdit);
    if (refused) {
      ShowNotice(*refused);
      return;
    }
    // Follows a successful store, because it is the new settings that the form must take up.
    form_.ApplySettings();
    EndDialog(hwnd_, IDOK);
  }

  void AddButtonClick() {
    const std::string url = ControlText(hwnd_, IDC_URL_EDIT);
    if (!url.empty()) AddListItem(hwnd_, IDC_URL_LIST_BOX, url);
  }

  void DeleteSelected(int list) {
    const int selected = SelectedListItem(hwnd_, list);
    // A negative index means that nothing is selected. The item goes from the control alone; the
    // settings keep it until OK.
    if (selected >= 0) SendDlgItemMessageW(hwnd_, list, LB_DELETESTRING, selected, 0);
  }

  void URLListBoxDblClick() {
    const int selected = SelectedListItem(hwnd_, IDC_URL_LIST_BOX);
    if (selected < 0) return;
    // Copies the URL for editing and leaves the original in the list, so adding the changed text
    // makes a second item.
    SetControlText(hwnd_, IDC_URL_EDIT, ListItems(hwnd_, IDC_URL_LIST_BOX)[static_cast<std::size_t>(selected)]);
  }

  void HostAddButtonClick() {
    // An empty entry is taken too: the user confirmed it.
    if (std::optional<std::string> host = AskHostName(hwnd_)) {
      AddListItem(hwnd_, IDC_HOST_LIST_BOX, *host);
    }
  }

  // DM_SETDEFID decides which button Enter presses, but does not reliably move the thick border,
  // so both buttons' styles are changed and redrawn too.
  void MakeDefault(int id, int other) {
    SendMessageW(hwnd_, DM_SETDEFID, id, 0);
    SendDlgItemMessageW(hwnd_, other, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageW(hwnd_, id, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }

  void BrowsePemFile(int edit) {
    std::wstring path = Widen(ControlText(hwnd_, edit));
    path.resize(std::max<std::size_t>(path.size() + 1, 32768), L'\0');
    std::wstring filter = L"PEM (*.pem;*.crt;*.key)";
    filter += L'\0';
    filter += L"*.pem;*.crt;*.key";
    filter += L'\0';
    filter += TextInLanguage(IDS_ALL_FILES);
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    const std::wstring title = TextInLanguage(IDS_PEM_TITLE);
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = hwnd_;
    chooser.lpstrFilter = filter.c_str();
    chooser.lpstrFile = path.data();
    chooser.nMaxFile = static_cast<DWORD>(path.size());
    chooser.lpstrTitle = title.c_str();
    chooser.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&chooser)) {
      path.resize(wcslen(path.c_str()));
      SetControlText(hwnd_, edit, Narrow(path));
    }
  }

  TForm1& form_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

// The object may live on the stack because Run returns only after the modal dialog has ended, and
// the dialog holds a pointer to it until then.
bool ShowPreferences(HWND owner, TForm1& form) {
  TForm2 Form2(form);
  return Form2.Run(owner);
}

}  // namespace haldwick
